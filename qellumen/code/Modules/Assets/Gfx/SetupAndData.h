#pragma once
// A resource set-up travelling together with the data block it describes.
#include <cstdint>
#include <utility>

#include "Core/Memory.h"

namespace Lumen {

// Growable byte block from the framework allocator; moves, never copies.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { destroy(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& rhs) noexcept : size(rhs.size), capacity(rhs.capacity), data(rhs.data) {
    rhs.size = rhs.capacity = 0;
    rhs.data = nullptr;
  }
  Buffer& operator=(Buffer&& rhs) noexcept {
    if (this != &rhs) {
      destroy();
      size = rhs.size;
      capacity = rhs.capacity;
      data = rhs.data;
      rhs.size = rhs.capacity = 0;
      rhs.data = nullptr;
    }
    return *this;
  }

  int Size() const { return size; }
  int Capacity() const { return capacity; }
  bool Empty() const { return size == 0; }
  const uint8_t* Data() const { return data; }
  uint8_t* Data() { return data; }

  // Appends numBytes uncleared bytes and returns where they start. A block
  // that is too small is replaced by one of exactly the new size.
  uint8_t* Add(int numBytes) {
    const int newSize = size + numBytes;
    if (newSize > capacity) {
      uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(newSize));
      if (data != nullptr && size > 0) {
        Memory::Copy(data, block, size);
      }
      if (data != nullptr) {
        Memory::Free(data);
      }
      data = block;
      capacity = newSize;
    }
    uint8_t* start = data + size;
    size = newSize;
    return start;
  }
  void Clear() { size = 0; }

 private:
  void destroy() {
    if (data != nullptr) {
      Memory::Free(data);
    }
    data = nullptr;
    size = capacity = 0;
  }

  int size = 0;
  int capacity = 0;
  uint8_t* data = nullptr;
};

template <class SETUP>
class SetupAndData {
 public:
  SetupAndData() = default;
  SetupAndData(const SETUP& setup, Buffer&& data) : Setup(setup), Data(std::move(data)) {}
  SetupAndData(SetupAndData&& rhs) noexcept : Setup(rhs.Setup), Data(std::move(rhs.Data)) {}
  SetupAndData& operator=(SetupAndData&& rhs) noexcept {
    if (this != &rhs) {
      Setup = rhs.Setup;
      Data = std::move(rhs.Data);
    }
    return *this;
  }

  SETUP Setup;
  Buffer Data;
};

}  // namespace Lumen
