#include "trap/process_confinement.hpp"

#include <linux/seccomp.h>

#include <cstddef>
#include <cstdint>

#include "trap/syscall_rules.hpp"

namespace kestimar {

namespace {

constexpr std::uint32_t arch_offset = offsetof(seccomp_data, arch);
constexpr std::uint32_t number_offset = offsetof(seccomp_data, nr);
constexpr std::uint32_t skipped_call = 0xFFFF'FFFFU;

sock_filter load(std::uint32_t offset)
{
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}

sock_filter answer(std::uint32_t action)
{
    return BPF_STMT(BPF_RET | BPF_K, action);
}

// Jumps over the next instruction unless the accumulator equals value.
sock_filter next_if_equal(std::uint32_t value)
{
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
}

// Jumps over the next instruction unless the accumulator has the bits.
sock_filter next_if_any_bit(std::uint32_t bits)
{
    return BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1);
}

// The calls of one architecture: kill at a process start or another convention, else allow.
std::vector<sock_filter> table_block(const SyscallTable& table)
{
    std::vector<sock_filter> block{load(number_offset)};
    // A call the trap held back runs as number -1, which the kernel skips.
    block.push_back(next_if_equal(skipped_call));
    block.push_back(answer(SECCOMP_RET_ALLOW));
    if (table.other_convention_bit != 0) {
        block.push_back(next_if_any_bit(static_cast<std::uint32_t>(table.other_convention_bit)));
        block.push_back(answer(SECCOMP_RET_KILL_PROCESS));
    }
    for (const SyscallRule& rule : table.rules) {
        if (rule.kind == SyscallKind::starts_process) {
            block.push_back(next_if_equal(static_cast<std::uint32_t>(rule.number)));
            block.push_back(answer(SECCOMP_RET_KILL_PROCESS));
        }
    }
    block.push_back(answer(SECCOMP_RET_ALLOW));
    return block;
}

} // namespace

std::vector<sock_filter> process_creation_filter()
{
    std::vector<sock_filter> program{load(arch_offset)};
    for (const SyscallTable& table : followed_syscall_tables()) {
        const std::vector<sock_filter> block = table_block(table);
        // Over the block unless the call is of this architecture.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, table.audit_arch, 0,
                                   static_cast<std::uint8_t>(block.size())));
        program.insert(program.end(), block.begin(), block.end());
    }
    program.push_back(answer(SECCOMP_RET_KILL_PROCESS)); // an architecture the trap does not follow
    return program;
}

} // namespace kestimar
