// Small hashed table keyed by pointer values (the manager's channel table).
#pragma once

#include <cstdint>

class CHashedPointerTableEntry {
 public:
  virtual ~CHashedPointerTableEntry() = default;
  CHashedPointerTableEntry* next = nullptr;
  CHashedPointerTableEntry* previous = nullptr;
  void* value = nullptr;
  uintptr_t key = 0;
};

class CHashedPointerTable {
 public:
  explicit CHashedPointerTable(uint32_t bucketCount);
  ~CHashedPointerTable();
  CHashedPointerTable(const CHashedPointerTable&) = delete;
  CHashedPointerTable& operator=(const CHashedPointerTable&) = delete;

  CHashedPointerTableEntry* Lookup(uintptr_t key) const;
  // The entry's value; an absent key gets a new entry with an empty value.
  void*& operator[](uintptr_t key);
  // Frees every entry whose value is empty.
  void Purge();
  // Entries with a value.
  uint32_t Count() const;

 private:
  friend class CHashedPointerTableIterator;
  CHashedPointerTableEntry** buckets_;
  uint32_t bucketCount_;
};

class CHashedPointerTableIterator {
 public:
  explicit CHashedPointerTableIterator(CHashedPointerTable* table) : table_(table) {}
  void* First();
  void* Next();

 private:
  CHashedPointerTableEntry* current_ = nullptr;
  uint32_t bucket_ = 0;
  CHashedPointerTable* table_;
};
