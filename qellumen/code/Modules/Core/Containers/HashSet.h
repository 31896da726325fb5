/*
 * Spreads elements over a fixed number of sorted sets by the low bits of their hash, so a lookup
 * searches one bucket only. Values that compare equal must hash equally, or Find looks in the
 * wrong bucket.
 */
#pragma once
#include "Core/Containers/Set.h"
#include "Core/Containers/StaticArray.h"

namespace Lumen {

// NUMBUCKETS sorted buckets (a power of two); an element lives in bucket
// hash & (NUMBUCKETS - 1).
template <class TYPE, class HASHER, int NUMBUCKETS>
class HashSet {
  // Only then does NUMBUCKETS - 1 mask the low bits: with 16 buckets, hash 37 & 15 picks bucket 5.
  static_assert((NUMBUCKETS & (NUMBUCKETS - 1)) == 0, "bucket count must be a power of two");

 public:
  // Nothing keeps a running count, so this and Empty() visit every bucket.
  int Size() const {
    int n = 0;
    for (const auto& bucket : buckets) {
      n += bucket.Size();
    }
    return n;
  }
  bool Empty() const { return Size() == 0; }
  void Add(const TYPE& value) { bucketOf(value).Add(value); }
  bool Contains(const TYPE& value) const { return Find(value) != nullptr; }
  const TYPE* Find(const TYPE& value) const { return bucketOf(value).Find(value); }
  void Erase(const TYPE& value) { bucketOf(value).Erase(value); }

 private:
  Set<TYPE>& bucketOf(const TYPE& value) {
    return buckets[static_cast<int>(HASHER()(value) & (NUMBUCKETS - 1))];
  }
  const Set<TYPE>& bucketOf(const TYPE& value) const {
    return buckets[static_cast<int>(HASHER()(value) & (NUMBUCKETS - 1))];
  }

  StaticArray<Set<TYPE>, NUMBUCKETS> buckets;
};

}  // namespace Lumen
