/*
 * Holds a key with its value; construction copies the key and can move the value in.
 */
#pragma once
#include <utility>

namespace Lumen {

template <class KEY, class VALUE>
struct KeyValuePair {
  KEY key;
  VALUE value;

  KeyValuePair() = default;
  KeyValuePair(const KEY& k, const VALUE& v) : key(k), value(v) {}
  KeyValuePair(const KEY& k, VALUE&& v) : key(k), value(std::move(v)) {}
};

}  // namespace Lumen
