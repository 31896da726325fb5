// Swaps a decoder registered by name for the scope of a test. Header-only:
// the tests that use it link the media library.
#pragma once

#include <string>
#include <utility>

#include "av_toolbox/ffmpeg_init.h"
#include "editor2/codec/decoder_registry.h"

namespace zelvo::test {

// Puts `factory` (empty: nothing) under a decoder name for the scope and
// restores what was registered before, so tests neither see nor lose the
// decoders registered at codec start-up.
class RegistryOverride {
 public:
  // The codec start-up registers the platform's decoders once: run ahead of
  // the override, it would be undone with it for the rest of the process.
  RegistryOverride(const std::string& name, tav::ExternalDecoderFactory factory)
      : name_(name), previous_((tav::InitFFmpeg(), tav::DecoderRegistry::Find(name))) {
    if (factory) {
      tav::DecoderRegistry::Register(name, std::move(factory));
    } else {
      tav::DecoderRegistry::Unregister(name);
    }
  }
  ~RegistryOverride() {
    if (previous_) {
      tav::DecoderRegistry::Register(name_, previous_);
    } else {
      tav::DecoderRegistry::Unregister(name_);
    }
  }
  RegistryOverride(const RegistryOverride&) = delete;
  RegistryOverride& operator=(const RegistryOverride&) = delete;

 private:
  std::string name_;
  tav::ExternalDecoderFactory previous_;
};

}  // namespace zelvo::test
