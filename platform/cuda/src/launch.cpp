// Kernel launch of the stand-in: the blocks of a grid are spread over host threads; the
// threads of one block run as fibers on one host thread, switched at every __syncthreads.
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cuda/control.h"
#include "cuda/standin.h"
#include "state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define CUDAHOST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define CUDAHOST_TSAN 1
// The exit hook that instrumented functions call on return.
extern "C" void __tsan_func_exit();
#endif

#if !defined(__x86_64__)
#error "the fiber switch of the CUDA stand-in is written for x86-64"
#endif

thread_local uint3 threadIdx{0, 0, 0};
thread_local uint3 blockIdx{0, 0, 0};
thread_local dim3 blockDim;
thread_local dim3 gridDim;

// Saves the callee-saved registers on the current stack, stores the stack pointer in
// *save, and continues on the stack `next` (prepared by this function or by a new fiber).
extern "C" void cudahost_switch_context(void** save, void* next);
// First code of a new fiber: calls r12(r13).
extern "C" void cudahost_fiber_start();

asm(R"(
  .text
  .globl cudahost_switch_context
  .hidden cudahost_switch_context
  .type cudahost_switch_context, @function
cudahost_switch_context:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size cudahost_switch_context, .-cudahost_switch_context

  .globl cudahost_fiber_start
  .hidden cudahost_fiber_start
  .type cudahost_fiber_start, @function
cudahost_fiber_start:
  movq %r13, %rdi
  callq *%r12
  ud2
  .size cudahost_fiber_start, .-cudahost_fiber_start
)");

namespace cudahost {
namespace {

constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::size_t kSharedCapacity = 16384 + 64;
constexpr unsigned char kUninitialisedByte = 0xff;

struct Stack {
  void* mapping = nullptr;
  std::size_t mapping_bytes = 0;
  void* base = nullptr;  // lowest usable byte
  std::size_t bytes = 0;
  // ThreadSanitizer's context of the fibers that run on this stack, one after another.
  void* tsan_fiber = nullptr;
};

struct Fiber {
  void* sp = nullptr;
  Stack stack;
  uint3 index{0, 0, 0};
  bool started = false;
  bool finished = false;
  std::size_t static_cursor = 0;
  void* fake_stack = nullptr;
};

struct Block {
  void (*body)(void*) = nullptr;
  void* closure = nullptr;
  const char* kernel_name = "";
  void* scheduler_sp = nullptr;
  Fiber* running = nullptr;
  unsigned char* shared = nullptr;
  std::size_t dynamic_bytes = 0;  // rounded to 16
  std::size_t static_capacity = 0;
  std::size_t static_filled = 0;
  void* scheduler_fake_stack = nullptr;
  const void* scheduler_stack_bottom = nullptr;
  std::size_t scheduler_stack_bytes = 0;
  void* tsan_scheduler = nullptr;
};

// Per host thread: stacks, fibers and the block's shared memory, kept between launches.
class Worker {
 public:
  Worker() : shared_(static_cast<unsigned char*>(std::aligned_alloc(64, kSharedCapacity))) {}
  ~Worker() {
    for (Stack& s : free_stacks_) {
#ifdef CUDAHOST_TSAN
      __tsan_destroy_fiber(s.tsan_fiber);
#endif
      munmap(s.mapping, s.mapping_bytes);
    }
    std::free(shared_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  Stack take_stack() {
    if (!free_stacks_.empty()) {
      Stack s = free_stacks_.back();
      free_stacks_.pop_back();
      return s;
    }
    long page = sysconf(_SC_PAGESIZE);
    Stack s;
    s.mapping_bytes = kStackBytes + static_cast<std::size_t>(page);
    s.mapping = mmap(nullptr, s.mapping_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (s.mapping == MAP_FAILED) {
      std::fprintf(stderr, "cudahost: no memory for a fiber stack\n");
      std::abort();
    }
    // A guard page below the stack turns an overflow into a fault.
    mprotect(s.mapping, static_cast<std::size_t>(page), PROT_NONE);
    s.base = static_cast<char*>(s.mapping) + page;
    s.bytes = kStackBytes;
#ifdef CUDAHOST_TSAN
    s.tsan_fiber = __tsan_create_fiber(0);
#endif
    return s;
  }
  void give_stack(const Stack& s) { free_stacks_.push_back(s); }

  std::vector<Fiber>& fibers() { return fibers_; }
  unsigned char* shared() { return shared_; }

 private:
  std::vector<Stack> free_stacks_;
  std::vector<Fiber> fibers_;
  unsigned char* shared_;
};

Worker& worker() {
  thread_local Worker w;
  return w;
}

thread_local Block* current_block = nullptr;

std::atomic<int> configured_threads{-1};

int threads_from_environment() {
  const char* text = std::getenv("CUDAHOST_THREADS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 1024) return 0;
  return static_cast<int>(value);
}

std::size_t round_up(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

[[noreturn]] void fatal(const char* kernel, const char* what) {
  std::fprintf(stderr, "cudahost: kernel %s: %s\n", kernel, what);
  std::abort();
}

// Inlined, so that it adds no frame to ThreadSanitizer's call stack of the fiber.
inline __attribute__((always_inline)) void switch_to_scheduler(Block* block, Fiber* fiber, bool finished) {
#ifdef CUDAHOST_ASAN
  __sanitizer_start_switch_fiber(finished ? nullptr : &fiber->fake_stack, block->scheduler_stack_bottom,
                                 block->scheduler_stack_bytes);
#else
  (void)finished;
#endif
#ifdef CUDAHOST_TSAN
  // The fibers of a block take turns on one host thread: each switch orders them.
  __tsan_switch_to_fiber(block->tsan_scheduler, 0);
#endif
  cudahost_switch_context(&fiber->sp, block->scheduler_sp);
#ifdef CUDAHOST_ASAN
  __sanitizer_finish_switch_fiber(fiber->fake_stack, &block->scheduler_stack_bottom, &block->scheduler_stack_bytes);
#endif
}

__attribute__((noinline)) void run_thread_body(Block* block) { block->body(block->closure); }

// Entry of every fiber; it never returns, and keeps no addressable locals, so the stack
// it leaves behind holds no sanitizer poison for the next fiber on it.
[[noreturn]] void fiber_main(Fiber* fiber) {
  Block* block = current_block;
#ifdef CUDAHOST_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &block->scheduler_stack_bottom, &block->scheduler_stack_bytes);
#endif
  run_thread_body(block);
  fiber->finished = true;
#ifdef CUDAHOST_TSAN
  // The next fiber on this stack reuses its ThreadSanitizer context and starts here
  // again; this frame, which never returns, leaves that context's call stack now.
  __tsan_func_exit();
#endif
  switch_to_scheduler(block, fiber, true);
  __builtin_unreachable();
}

void prepare(Fiber& fiber) {
  auto top = reinterpret_cast<std::uintptr_t>(fiber.stack.base) + fiber.stack.bytes;
  top = (top & ~std::uintptr_t{15}) - 16;
  auto* frame = reinterpret_cast<std::uintptr_t*>(top - 7 * sizeof(std::uintptr_t));
  frame[0] = 0;                                              // r15
  frame[1] = 0;                                              // r14
  frame[2] = reinterpret_cast<std::uintptr_t>(&fiber);       // r13: argument
  frame[3] = reinterpret_cast<std::uintptr_t>(&fiber_main);  // r12: entry
  frame[4] = 0;                                              // rbx
  frame[5] = 0;                                              // rbp
  frame[6] = reinterpret_cast<std::uintptr_t>(&cudahost_fiber_start);
  fiber.sp = frame;
  fiber.static_cursor = 0;
}

void resume(Block& block, Fiber& fiber) {
  threadIdx = fiber.index;
  block.running = &fiber;
#ifdef CUDAHOST_ASAN
  __sanitizer_start_switch_fiber(&block.scheduler_fake_stack, fiber.stack.base, fiber.stack.bytes);
#endif
#ifdef CUDAHOST_TSAN
  __tsan_switch_to_fiber(fiber.stack.tsan_fiber, 0);
#endif
  cudahost_switch_context(&block.scheduler_sp, fiber.sp);
#ifdef CUDAHOST_ASAN
  __sanitizer_finish_switch_fiber(block.scheduler_fake_stack, nullptr, nullptr);
#endif
  block.running = nullptr;
}

struct Launch {
  const char* kernel_name;
  dim3 grid;
  dim3 block;
  std::size_t shared_bytes;
  std::size_t static_capacity;
  void (*body)(void*);
  void* closure;
};

// Not inlined into the parallel region, so that its accesses are reported under its name.
__attribute__((noinline)) void run_block(const Launch& launch, unsigned long linear_block) {
  Worker& w = worker();
  blockIdx = uint3{static_cast<unsigned>(linear_block % launch.grid.x),
                   static_cast<unsigned>(linear_block / launch.grid.x), 0};
  blockDim = launch.block;
  gridDim = launch.grid;

  Block block;
  block.body = launch.body;
  block.closure = launch.closure;
  block.kernel_name = launch.kernel_name;
  block.shared = w.shared();
  block.dynamic_bytes = round_up(launch.shared_bytes, 16);
  block.static_capacity = launch.static_capacity;
  // Shared memory starts with garbage, as on a device.
  std::memset(block.shared, kUninitialisedByte, block.dynamic_bytes);

  std::size_t count = static_cast<std::size_t>(launch.block.x) * launch.block.y * launch.block.z;
  std::vector<Fiber>& fibers = w.fibers();
  fibers.assign(count, Fiber{});
  for (std::size_t t = 0; t < count; ++t) {
    fibers[t].index =
        uint3{static_cast<unsigned>(t % launch.block.x), static_cast<unsigned>(t / launch.block.x % launch.block.y),
              static_cast<unsigned>(t / (launch.block.x * launch.block.y))};
  }

  current_block = &block;
#ifdef CUDAHOST_TSAN
  block.tsan_scheduler = __tsan_get_current_fiber();
#endif
  // Each round runs every live fiber up to its next barrier or its end, so a barrier
  // opens once all threads still running have reached it. A fiber that ends without
  // waiting hands its stack straight to the next one.
  std::size_t live = count;
  while (live > 0) {
    for (Fiber& fiber : fibers) {
      if (fiber.finished) continue;
      if (!fiber.started) {
        fiber.stack = w.take_stack();
        prepare(fiber);
        fiber.started = true;
      }
      resume(block, fiber);
      if (fiber.finished) {
        w.give_stack(fiber.stack);
        --live;
      }
    }
  }
  current_block = nullptr;
}

// A launch's fork and join as ThreadSanitizer sees them: two addresses of its own.
struct ForkJoin {
  char fork = 0, join = 0;
#ifdef CUDAHOST_TSAN
  void forking() { __tsan_release(&fork); }
  void forked() { __tsan_acquire(&fork); }
  void joining() { __tsan_release(&join); }
  void joined() { __tsan_acquire(&join); }
#else
  void forking() {}
  void forked() {}
  void joining() {}
  void joined() {}
#endif
};

}  // namespace

void reset_host_threads() { configured_threads = threads_from_environment(); }

void set_host_threads(int threads) { configured_threads = threads < 0 ? 0 : threads; }

int host_threads() {
  int threads = configured_threads.load();
  if (threads < 0) {
    threads = threads_from_environment();
    configured_threads = threads;
  }
  return threads == 0 ? omp_get_num_procs() : threads;
}

void launch(const char* kernel_name, dim3 grid, dim3 block, std::size_t shared_bytes, void (*body)(void*),
            void* closure) {
  cudaDeviceProp p = current_properties();
  auto over = [](unsigned value, int limit) { return value == 0 || value > static_cast<unsigned>(limit); };
  unsigned long threads_per_block = static_cast<unsigned long>(block.x) * block.y * block.z;
  if (over(block.x, p.maxThreadsDim[0]) || over(block.y, p.maxThreadsDim[1]) || over(block.z, p.maxThreadsDim[2]) ||
      threads_per_block > static_cast<unsigned long>(p.maxThreadsPerBlock) || over(grid.x, p.maxGridSize[0]) ||
      over(grid.y, p.maxGridSize[1]) || over(grid.z, p.maxGridSize[2])) {
    record(cudaErrorInvalidConfiguration);
    return;
  }
  if (shared_bytes > p.sharedMemPerBlock) {
    record(cudaErrorLaunchOutOfResources);
    return;
  }
  if (current_block != nullptr) fatal(kernel_name, "launched from inside a kernel");

  Launch l{kernel_name, grid, block, shared_bytes, p.sharedMemPerBlock - round_up(shared_bytes, 16), body, closure};
  if (round_up(shared_bytes, 16) > p.sharedMemPerBlock) l.static_capacity = 0;
  unsigned long blocks = static_cast<unsigned long>(grid.x) * grid.y;
  int workers = host_threads();
  if (static_cast<unsigned long>(workers) > blocks) workers = static_cast<int>(blocks);
  if (workers <= 1) {
    for (unsigned long b = 0; b < blocks; ++b) run_block(l, b);
    return;
  }
  // libgomp is not built for ThreadSanitizer, so its fork and join are invisible to it;
  // the annotations state them: what the launching thread did before the parallel
  // region happens before every block, and every block before what follows it.
  ForkJoin sync;
  sync.forking();
#pragma omp parallel num_threads(workers)
  {
    sync.forked();
#pragma omp for schedule(dynamic, 1)
    for (unsigned long b = 0; b < blocks; ++b) run_block(l, b);
    sync.joining();
  }
  sync.joined();
}

void* dynamic_shared_memory() {
  Block* block = current_block;
  if (block == nullptr || block->running == nullptr) fatal("?", "shared memory outside a kernel");
  return block->shared;
}

void* static_shared_memory(std::size_t bytes, std::size_t alignment) {
  Block* block = current_block;
  if (block == nullptr || block->running == nullptr) fatal("?", "shared memory outside a kernel");
  Fiber* fiber = block->running;
  std::size_t offset = round_up(fiber->static_cursor, alignment < 16 ? alignment : 16);
  if (offset > block->static_capacity || bytes > block->static_capacity - offset)
    fatal(block->kernel_name, "more shared memory than a block has");
  fiber->static_cursor = offset + bytes;
  unsigned char* region = block->shared + block->dynamic_bytes;
  if (fiber->static_cursor > block->static_filled) {
    std::memset(region + block->static_filled, kUninitialisedByte, fiber->static_cursor - block->static_filled);
    block->static_filled = fiber->static_cursor;
  }
  return region + offset;
}

}  // namespace cudahost

void __syncthreads() {
  cudahost::Block* block = cudahost::current_block;
  if (block == nullptr || block->running == nullptr) {
    std::fprintf(stderr, "cudahost: __syncthreads outside a kernel\n");
    std::abort();
  }
  cudahost::switch_to_scheduler(block, block->running, false);
}
