// memory.cpp - Memory Manager handles.
//
// A handle is the address of a master record whose first member is the block
// pointer, so one dereference of the handle gives the block. The record also
// holds the block's size and the container lock count (kept out of the
// block's bytes so that locking never changes a container).
//
// Where a block lives depends on its size alone: below kMappedFrom it comes
// from malloc; from kMappedFrom on it is an anonymous mapping of its own,
// starting on a huge-page boundary and marked for transparent huge pages.
// Filling a fresh 64 MiB block (the loader reading a big file) otherwise
// takes a page fault for every 4 KiB, which costs more than reading the
// file's bytes. Resizing across the threshold moves the block between the
// two kinds, so the size always says which kind is to be freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "toolbox/toolbox.h"
#include "toolbox/internal.h"

// AddressSanitizer checks heap blocks to the byte and knows nothing of our
// mappings, so its builds keep every block on the heap.
#if defined(__SANITIZE_ADDRESS__)
#define TB_MAP_BIG_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_MAP_BIG_BLOCKS 0
#endif
#endif
#ifndef TB_MAP_BIG_BLOCKS
#define TB_MAP_BIG_BLOCKS 1
#endif

namespace {

// Per thread, like errno: the batch check loads files in several threads.
thread_local OSErr g_mem_error = noErr;

constexpr size_t kHugePage = size_t{2} << 20;
constexpr Size kMappedFrom = Size{4} << 20;

MasterRecord *record_of(Handle h) { return reinterpret_cast<MasterRecord *>(h); }

bool is_mapped(Size size) { return TB_MAP_BIG_BLOCKS && size >= kMappedFrom; }

// The length of the mapping that holds a block of `size` bytes: whole pages.
size_t mapped_length(Size size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (static_cast<size_t>(size) + page - 1) / page * page;
}

// A zero-filled mapping for `size` bytes that starts on a huge-page
// boundary, or null. The advice is only advice: a kernel without
// transparent huge pages refuses it and the block works all the same.
char *map_block(Size size) {
    const size_t length = mapped_length(size);
    void *raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    const size_t head = aligned - start;
    if (head != 0) munmap(raw, head);
    munmap(reinterpret_cast<char *>(aligned) + length, kHugePage - head);
    char *block = reinterpret_cast<char *>(aligned);
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

// A block for `size` bytes of the kind that the size calls for; zero-filled
// when `clear` (mappings always are). At least one byte, so that the block
// pointer is never null.
char *new_block(Size size, bool clear) {
    if (is_mapped(size)) return map_block(size);
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
    return static_cast<char *>(clear ? std::calloc(bytes, 1) : std::malloc(bytes));
}

void free_block(char *block, Size size) {
    if (is_mapped(size)) {
        munmap(block, mapped_length(size));
    } else {
        std::free(block);
    }
}

// The block of `old_size` bytes at `block` resized to `new_size` bytes,
// keeping the bytes that both sizes hold; null when the memory could not be
// had, the old block then being untouched.
char *resize_block(char *block, Size old_size, Size new_size) {
    if (is_mapped(old_size) && is_mapped(new_size)) {
        const size_t old_length = mapped_length(old_size);
        const size_t new_length = mapped_length(new_size);
        if (old_length == new_length) return block;
        void *moved = mremap(block, old_length, new_length, MREMAP_MAYMOVE);
        return moved == MAP_FAILED ? nullptr : static_cast<char *>(moved);
    }
    if (!is_mapped(old_size) && !is_mapped(new_size)) {
        return static_cast<char *>(std::realloc(block, new_size > 0 ? static_cast<size_t>(new_size) : 1));
    }
    char *moved = new_block(new_size, false);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, static_cast<size_t>(old_size < new_size ? old_size : new_size));
    free_block(block, old_size);
    return moved;
}

Handle new_handle(Size size, bool clear) {
    if (size < 0) {
        g_mem_error = paramErr;
        return nullptr;
    }
    auto *rec = static_cast<MasterRecord *>(std::malloc(sizeof(MasterRecord)));
    if (rec == nullptr) {
        g_mem_error = memFullErr;
        return nullptr;
    }
    rec->block = new_block(size, clear);
    if (rec->block == nullptr) {
        std::free(rec);
        g_mem_error = memFullErr;
        return nullptr;
    }
    rec->size = size;
    rec->lock_count = 0;
    g_mem_error = noErr;
    return &rec->block;
}

}  // namespace

MasterRecord *tb_master_record(Handle h) { return record_of(h); }

extern "C" {

Handle NewHandle(Size size) { return new_handle(size, false); }

Handle NewHandleClear(Size size) { return new_handle(size, true); }

void DisposeHandle(Handle h) {
    if (h == nullptr) return;
    MasterRecord *rec = record_of(h);
    free_block(rec->block, rec->size);
    std::free(rec);
    g_mem_error = noErr;
}

Size GetHandleSize(Handle h) {
    if (h == nullptr) {
        g_mem_error = nilHandleErr;
        return 0;
    }
    g_mem_error = noErr;
    return record_of(h)->size;
}

void SetHandleSize(Handle h, Size newSize) {
    if (h == nullptr) {
        g_mem_error = nilHandleErr;
        return;
    }
    if (newSize < 0) {
        g_mem_error = paramErr;
        return;
    }
    MasterRecord *rec = record_of(h);
    char *resized = resize_block(rec->block, rec->size, newSize);
    if (resized == nullptr) {
        g_mem_error = memFullErr;  // the old block stays as it was
        return;
    }
    rec->block = resized;
    rec->size = newSize;
    g_mem_error = noErr;
}

OSErr MemError(void) { return g_mem_error; }

}  // extern "C"
