#pragma once
// Stands for a GPU computing context that the preview and the exporter hand
// on; it has no state and no operations.
#include <QObject>

namespace zelvo {

class CudaContext : public QObject {
 public:
  CudaContext() = default;
  ~CudaContext() override = default;
};

}  // namespace zelvo
