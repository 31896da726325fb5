/*
 * Keeps one process-wide map from decoder name to factory and takes the same mutex around each
 * access to it. Find hands back a copy of the factory, so the caller runs it after the lock is
 * released.
 */
#include "editor2/codec/decoder_registry.h"

#include <map>
#include <mutex>

namespace tav {

namespace {

// Function-local statics are built on first use, so registering from another file's static
// initializer works.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, ExternalDecoderFactory>& Registry() {
  static std::map<std::string, ExternalDecoderFactory> registry;
  return registry;
}

}  // namespace

int ExternalDecoder::SetOption(const std::string& /*name*/, const std::string& /*value*/) {
  return AVERROR_OPTION_NOT_FOUND;
}

void DecoderRegistry::Register(const std::string& name, ExternalDecoderFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry()[name] = std::move(factory);
}

void DecoderRegistry::Unregister(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(name);
}

ExternalDecoderFactory DecoderRegistry::Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(name);
  return it == Registry().end() ? ExternalDecoderFactory() : it->second;
}

}  // namespace tav
