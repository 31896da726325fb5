#pragma once
// Stand-in of the stabiliser cache until the project layer builds it: no
// asset gets a stabiliser yet.
#include <memory>

namespace qelrender {
class Asset;
class Stabilizer;
}  // namespace qelrender

namespace zelvo {

class StabilizerFactory {
 public:
  static StabilizerFactory* singleton() {
    static StabilizerFactory factory;
    return &factory;
  }
  std::shared_ptr<qelrender::Stabilizer> Resolve(qelrender::Asset* /*asset*/) { return nullptr; }
};

}  // namespace zelvo
