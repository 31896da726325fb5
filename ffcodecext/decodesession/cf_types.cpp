/*
 * Implements small reference-counted objects that share one base holding a kind tag and a counter.
 * A creator hands out an object with a count of one, CFRetain and CFRelease move the count, and
 * the release that ends it deletes the object. Accessors check the kind tag before they cast, so
 * null or an object of another kind yields null, zero or false. Dictionaries hold a reference to
 * each value, so freeing one can free what it contains.
 */
#include "ffcodecext/decodesession/cf_types.h"

#include <map>
#include <string>
#include <vector>

#include "ffcodecext/decodesession/cf_types_internal.h"

namespace tav {

namespace {

struct Dictionary : CFObject {
  Dictionary() : CFObject(Kind::kDictionary) {}
  ~Dictionary() override {
    for (auto& entry : values) CFRelease(entry.second);
  }
  std::map<std::string, CFTypeRef> values;
};

struct Number : CFObject {
  explicit Number(int32_t v) : CFObject(Kind::kNumber), value(v) {}
  int32_t value;
};

struct BooleanObject : CFObject {
  // Marked immortal because the instances are statics: deleting one through CFRelease would be
  // undefined.
  explicit BooleanObject(bool v) : CFObject(Kind::kBoolean), value(v) { immortal = true; }
  bool value;
};

struct Data : CFObject {
  Data(const uint8_t* b, CFIndex n) : CFObject(Kind::kData), bytes(b, b + n) {}
  std::vector<uint8_t> bytes;
};

const BooleanObject g_true(true);
const BooleanObject g_false(false);
// Only the address matters: it gives kCFAllocatorNull a value distinct from the null default
// allocator.
const char g_nullAllocator = 0;

template <typename T>
const T* As(CFTypeRef object, CFObject::Kind kind) {
  return object && object->kind == kind ? static_cast<const T*>(object) : nullptr;
}

}  // namespace

const CFAllocatorRef kCFAllocatorNull = &g_nullAllocator;
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;

CFTypeRef CFRetain(CFTypeRef object) {
  if (object && !object->immortal) object->refs.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (!object || object->immortal) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Acquire-release ordering makes other threads' earlier writes visible before the delete.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

long CFGetRetainCount(CFTypeRef object) { return object ? object->refs.load() : 0; }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const void*, const void*) {
  return new Dictionary();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value) {
  if (!dictionary || dictionary->kind != CFObject::Kind::kDictionary || !key) return;
  auto* dict = static_cast<Dictionary*>(dictionary);
  // Retain comes before release: if the slot already holds this same object with a count of 1,
  // releasing first would delete it. A new key starts with a null slot, which CFRelease ignores.
  CFRetain(value);
  CFTypeRef& slot = dict->values[key];
  CFRelease(slot);
  slot = value;
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFStringRef key) {
  const auto* dict = As<Dictionary>(dictionary, CFObject::Kind::kDictionary);
  if (!dict || !key) return nullptr;
  auto it = dict->values.find(key);
  return it == dict->values.end() ? nullptr : it->second;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  const auto* dict = As<Dictionary>(dictionary, CFObject::Kind::kDictionary);
  return dict ? static_cast<CFIndex>(dict->values.size()) : 0;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType, const void* value) {
  // The type argument is ignored, so value must point to a readable int32_t.
  return new Number(*static_cast<const int32_t*>(value));
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType, void* value) {
  const auto* n = As<Number>(number, CFObject::Kind::kNumber);
  if (!n || !value) return false;
  *static_cast<int32_t*>(value) = n->value;
  return true;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const auto* b = As<BooleanObject>(boolean, CFObject::Kind::kBoolean);
  return b && b->value;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  // Null bytes are accepted with length 0, giving an empty data object.
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return new Data(bytes, length);
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) {
  const auto* d = As<Data>(data, CFObject::Kind::kData);
  return d ? d->bytes.data() : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data) {
  const auto* d = As<Data>(data, CFObject::Kind::kData);
  return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

bool CFIsDictionary(CFTypeRef object) { return object && object->kind == CFObject::Kind::kDictionary; }
bool CFIsNumber(CFTypeRef object) { return object && object->kind == CFObject::Kind::kNumber; }
bool CFIsBoolean(CFTypeRef object) { return object && object->kind == CFObject::Kind::kBoolean; }
bool CFIsData(CFTypeRef object) { return object && object->kind == CFObject::Kind::kData; }

}  // namespace tav
