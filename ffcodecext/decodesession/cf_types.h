// Reference-counted dictionaries, numbers, booleans and data: the small part
// of the platform's object model that decoder and surface attributes need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

struct CFObject;
using CFTypeRef = const CFObject*;
using CFDictionaryRef = const CFObject*;
using CFMutableDictionaryRef = CFObject*;
using CFNumberRef = const CFObject*;
using CFBooleanRef = const CFObject*;
using CFDataRef = const CFObject*;
// Keys are plain texts compared by content.
using CFStringRef = const char*;
using CFAllocatorRef = const void*;
using CFIndex = long;
using Boolean = bool;
using OSStatus = int32_t;

constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
// A block allocator that never frees: the caller keeps the memory.
extern const CFAllocatorRef kCFAllocatorNull;

enum CFNumberType { kCFNumberSInt32Type = 3 };

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeRef CFRetain(CFTypeRef object);
// Null is ignored (the platform would crash; nothing here relies on that).
void CFRelease(CFTypeRef object);
long CFGetRetainCount(CFTypeRef object);

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const void* keyCallBacks,
                                                 const void* valueCallBacks);
// Retains the value and releases the one it replaces.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value);
// Not retained for the caller; null when absent.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFStringRef key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
Boolean CFBooleanGetValue(CFBooleanRef boolean);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);

// Whether the object is a dictionary, number, boolean or data object.
bool CFIsDictionary(CFTypeRef object);
bool CFIsNumber(CFTypeRef object);
bool CFIsBoolean(CFTypeRef object);
bool CFIsData(CFTypeRef object);

}  // namespace tav
