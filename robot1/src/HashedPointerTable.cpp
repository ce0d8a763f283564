/*
 * Keeps void pointers under integer keys in a fixed number of buckets, each holding a doubly
 * linked chain. operator[] adds entries, and an entry outlives its value: setting the value to
 * nullptr takes it out of Count, and a later Purge frees it. Nothing here locks, so callers
 * sharing a table must serialise access themselves.
 */
#include "HashedPointerTable.h"

// A count of 0 becomes 1, because key % bucketCount_ would otherwise divide by zero. The trailing
// () starts every bucket as nullptr.
CHashedPointerTable::CHashedPointerTable(uint32_t bucketCount)
    : buckets_(new CHashedPointerTableEntry*[bucketCount == 0 ? 1 : bucketCount]()),
      bucketCount_(bucketCount == 0 ? 1 : bucketCount) {}

// Frees the entries only; what the stored values point to is left alone.
CHashedPointerTable::~CHashedPointerTable() {
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    CHashedPointerTableEntry* entry = buckets_[i];
    while (entry != nullptr) {
      CHashedPointerTableEntry* next = entry->next;
      delete entry;
      entry = next;
    }
  }
  delete[] buckets_;
}

CHashedPointerTableEntry* CHashedPointerTable::Lookup(uintptr_t key) const {
  for (CHashedPointerTableEntry* entry = buckets_[key % bucketCount_]; entry != nullptr; entry = entry->next) {
    if (entry->key == key) {
      return entry;
    }
  }
  return nullptr;
}

void*& CHashedPointerTable::operator[](uintptr_t key) {
  if (CHashedPointerTableEntry* entry = Lookup(key)) {
    return entry->value;
  }
  auto* entry = new CHashedPointerTableEntry;
  entry->key = key;
  CHashedPointerTableEntry** link = &buckets_[key % bucketCount_];
  CHashedPointerTableEntry* last = nullptr;
  // Ends with link at the slot to fill: the bucket head or the last entry's next. With 4 buckets,
  // keys 5 and 9 both fall into bucket 1, so 9 is linked behind 5.
  while (*link != nullptr) {
    last = *link;
    link = &(*link)->next;
  }
  entry->previous = last;
  *link = entry;
  return entry->value;
}

void CHashedPointerTable::Purge() {
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    CHashedPointerTableEntry* entry = buckets_[i];
    while (entry != nullptr) {
      CHashedPointerTableEntry* next = entry->next;
      if (entry->value == nullptr) {
        // Without a previous entry this one heads the chain, so the bucket itself has to move on
        // to next.
        if (entry->previous != nullptr) {
          entry->previous->next = next;
        } else {
          buckets_[i] = next;
        }
        if (next != nullptr) {
          next->previous = entry->previous;
        }
        delete entry;
      }
      entry = next;
    }
  }
}

uint32_t CHashedPointerTable::Count() const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    for (CHashedPointerTableEntry* entry = buckets_[i]; entry != nullptr; entry = entry->next) {
      if (entry->value != nullptr) {
        ++count;
      }
    }
  }
  return count;
}

void* CHashedPointerTableIterator::First() {
  for (bucket_ = 0; bucket_ < table_->bucketCount_; ++bucket_) {
    if (table_->buckets_[bucket_] != nullptr) {
      current_ = table_->buckets_[bucket_];
      return current_->value;
    }
  }
  current_ = nullptr;
  return nullptr;
}

// Continues from the entry returned last, which therefore must not be purged between two calls.
void* CHashedPointerTableIterator::Next() {
  if (current_ == nullptr) {
    return nullptr;
  }
  if (current_->next != nullptr) {
    current_ = current_->next;
    return current_->value;
  }
  for (++bucket_; bucket_ < table_->bucketCount_; ++bucket_) {
    if (table_->buckets_[bucket_] != nullptr) {
      current_ = table_->buckets_[bucket_];
      return current_->value;
    }
  }
  current_ = nullptr;
  return nullptr;
}
