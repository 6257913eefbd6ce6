// Lazily bound entry points of the helper library. Each entry point carries
// the exported name of the library function it stands for; its first call
// looks the function up by name in the helper library, later calls jump to
// the cached address. The jump leaves every argument register and the stack
// as the caller set them, so one stub serves fixed and variadic signatures
// (newtWinMessage, rpmExpand) alike and the result goes straight back to the
// caller.
#include <cstddef>

#include "payload/bound_functions.h"
#include "payload/helper_library.h"

#if !defined(__x86_64__)
#error "the bound entry points are written for x86-64"
#endif

struct BoundFunction {
  void* address;  // null until the first call
  const char* name;
};

extern "C" {

#define VX_DEFINE_SLOT(name) \
  __attribute__((visibility("hidden"))) BoundFunction vx_bound_##name = {nullptr, #name};
VX_BOUND_FUNCTIONS(VX_DEFINE_SLOT)
#undef VX_DEFINE_SLOT

// Called by the stubs' slow path with the slot; returns the address to jump to.
__attribute__((visibility("hidden"), used)) void* vx_bound_resolve(BoundFunction* slot) {
  if (!slot->address) slot->address = resolve_symbol(slot->name);
  return slot->address;
}
}

// The slow path saves the argument registers (integer ones, %rax with the
// vector-register count of a variadic call, and %xmm0-7), resolves, restores
// them and jumps. The stack is 16-byte aligned at the call.
asm(R"(
  .text
  .p2align 4
  .type vx_bound_slow_path, @function
vx_bound_slow_path:
  pushq %rbp
  movq %rsp, %rbp
  subq $192, %rsp
  movq %rdi, 0(%rsp)
  movq %rsi, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %rcx, 24(%rsp)
  movq %r8, 32(%rsp)
  movq %r9, 40(%rsp)
  movq %rax, 48(%rsp)
  movdqu %xmm0, 64(%rsp)
  movdqu %xmm1, 80(%rsp)
  movdqu %xmm2, 96(%rsp)
  movdqu %xmm3, 112(%rsp)
  movdqu %xmm4, 128(%rsp)
  movdqu %xmm5, 144(%rsp)
  movdqu %xmm6, 160(%rsp)
  movdqu %xmm7, 176(%rsp)
  movq %r11, %rdi
  call vx_bound_resolve
  movq %rax, %r11
  movq 0(%rsp), %rdi
  movq 8(%rsp), %rsi
  movq 16(%rsp), %rdx
  movq 24(%rsp), %rcx
  movq 32(%rsp), %r8
  movq 40(%rsp), %r9
  movq 48(%rsp), %rax
  movdqu 64(%rsp), %xmm0
  movdqu 80(%rsp), %xmm1
  movdqu 96(%rsp), %xmm2
  movdqu 112(%rsp), %xmm3
  movdqu 128(%rsp), %xmm4
  movdqu 144(%rsp), %xmm5
  movdqu 160(%rsp), %xmm6
  movdqu 176(%rsp), %xmm7
  leave
  jmp *%r11
  .size vx_bound_slow_path, .-vx_bound_slow_path
)");

#define VX_STUB(name)                               \
  "  .globl " #name "\n"                            \
  "  .type " #name ", @function\n"                  \
  "  .p2align 4\n" #name ":\n"                      \
  "  endbr64\n"                                     \
  "  movq vx_bound_" #name "(%rip), %r11\n"         \
  "  testq %r11, %r11\n"                            \
  "  jz 1f\n"                                       \
  "  jmp *%r11\n"                                   \
  "1:\n"                                            \
  "  leaq vx_bound_" #name "(%rip), %r11\n"         \
  "  jmp vx_bound_slow_path\n"                      \
  "  .size " #name ", .-" #name "\n"

asm("  .text\n" VX_BOUND_FUNCTIONS(VX_STUB));
#undef VX_STUB

namespace {
#define VX_SLOT_ADDRESS(name) &vx_bound_##name,
BoundFunction* const bound_table[] = {VX_BOUND_FUNCTIONS(VX_SLOT_ADDRESS)};
#undef VX_SLOT_ADDRESS
}  // namespace

size_t bound_function_count() { return sizeof bound_table / sizeof bound_table[0]; }
const char* bound_function_name(size_t i) { return i < bound_function_count() ? bound_table[i]->name : nullptr; }
void* bound_function_cache(size_t i) { return i < bound_function_count() ? bound_table[i]->address : nullptr; }
