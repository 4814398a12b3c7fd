#include "com/com_machine.hpp"

#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "com/block_check.hpp"
#include "com/dos_service.hpp"
#include "com/engine_registers.hpp"
#include "com/error_relay.hpp"
#include "com/instruction_check.hpp"
#include "com/instruction_length.hpp"
#include "com/processor_options.hpp"
#include "com/register_junk.hpp"
#include "edge/trace.hpp"
#include "run/exit_status.hpp"
#include "sim/sim_dos.hpp"

namespace kestimar {

namespace {

constexpr std::uint64_t segment_base = std::uint64_t{program_segment} << 4U;
constexpr std::uint16_t flags_286_and_8086_differ = 0xF000; // FLAGS bits 12 to 15
constexpr std::size_t engine_page = 0x1000;                 // what the engine maps memory in

// What DOS puts in a program segment prefix that a .COM program may use: INT
// 20h at offset 0 (where a RET to the word on the stack lands), the segment
// just above its memory at offset 2, and an empty command tail.
constexpr std::array<std::uint8_t, 2> int20_at_psp_start{0xCD, 0x20};
constexpr std::uint16_t memory_top_segment = 0x02;
constexpr std::uint16_t command_tail = 0x80;
constexpr std::array<std::uint8_t, 2> empty_command_tail{0x00, 0x0D};
constexpr std::uint8_t junk_byte = 0xA5; // what DOS leaves in the memory above the file

// Where the stack starts: the word at the top of the memory given, unless
// the model puts it elsewhere.
constexpr std::uint16_t stack_start(const DosModel& model)
{
    return model.start_sp.value_or(
        static_cast<std::uint16_t>(std::min<std::size_t>(model.memory, segment_size) - 2));
}

// The bytes of the segment the program may use: the memory given, and up to
// the stack's word when SP starts past it.
constexpr std::size_t usable_memory(const DosModel& model)
{
    return std::max<std::size_t>(model.memory, std::size_t{stack_start(model)} + 2);
}

// What is there of the segment: the usable memory, to the engine's page.
constexpr std::size_t mapped_memory(const DosModel& model)
{
    return (usable_memory(model) + engine_page - 1) / engine_page * engine_page;
}

bool trace_on_standard_error(const ComOptions& options)
{
    return options.trace_file == nullptr && options.traces();
}

class ComMachine {
public:
    ComMachine(std::span<const std::uint8_t> image, const ComOptions& options, TraceSink trace, int output_fd)
        : card_(options.card), bus_(card_, trace), dos_(trace, output_fd, com_program),
          errors_(trace_on_standard_error(options)), model_(options.dos), trace_(trace),
          trace_dos_calls_(options.trace_dos_calls), trace_dos_stack_(options.trace_dos_stack),
          processor_(options.processor), bounds_(options.bounds), image_(image)
    {
    }
    ComMachine(const ComMachine&) = delete;
    ComMachine& operator=(const ComMachine&) = delete;
    ~ComMachine()
    {
        if (engine_ != nullptr) {
            uc_close(engine_);
        }
    }

    int run()
    {
        if (std::size_t{load_offset} + image_.size() + 2 > model_.memory) {
            return dos_.terminate(exit_failed, "a program of " + std::to_string(image_.size()) +
                                                   " bytes does not fit in " + std::to_string(model_.memory) +
                                                   " bytes of memory");
        }
        if (const uc_err error = set_up(); error != UC_ERR_OK) {
            return dos_.terminate(exit_failed,
                                  std::string{"the emulator cannot be set up: "} + uc_strerror(error));
        }
        const auto [error, timed_out] = run_within_bounds();
        if (!failure_ && !program_status_) {
            if (timed_out) {
                fail("the program still ran after " + seconds_text(bounds_.time) + " seconds");
            } else if (error != UC_ERR_OK) {
                fail(std::string{"the emulator stopped at "} + where() + ": " + uc_strerror(error));
            } else {
                fail("the program stopped without ending through function 4Ch");
            }
        }
        errors_.finish();
        if (failure_) {
            return dos_.terminate(exit_failed, *failure_);
        }
        return *program_status_;
    }

private:
    // Runs the engine from the program's start until the program ends, fails
    // or runs out of time, starting it again where it stopped to watch
    // blocks one instruction at a time, or to translate again code that a
    // FLAGS answer wrote. The engine's error, and whether the time bound
    // ended it.
    std::pair<uc_err, bool> run_within_bounds()
    {
        // The block hook reads the clock: the engine's own timeout would
        // start a thread for each start of the engine.
        deadline_ = std::chrono::steady_clock::now() + bounds_.time;
        std::uint64_t begin = segment_base + load_offset;
        for (;;) {
            const uc_err error = uc_emu_start(engine_, begin, segment_base + segment_size, 0, 0);
            const bool answered_over_code = std::exchange(answered_over_code_, false);
            if ((pending_watches_.empty() && !answered_over_code) || failure_ || program_status_ ||
                timed_out_ || error != UC_ERR_OK) {
                return {error, timed_out_};
            }
            if (const uc_err watch_error = watch_requested_blocks(); watch_error != UC_ERR_OK) {
                return {watch_error, false};
            }
            begin = (std::uint64_t{read_register(UC_X86_REG_CS)} << 4U) + read_register(UC_X86_REG_IP);
        }
    }

    // Whether the run is past its time bound, by the clock read once every
    // few blocks: every instruction of real mode ends soon, and every loop
    // runs a block again.
    bool out_of_time()
    {
        constexpr unsigned blocks_between_readings = 64;
        if (++blocks_since_reading_ < blocks_between_readings) {
            return false;
        }
        blocks_since_reading_ = 0;
        timed_out_ = std::chrono::steady_clock::now() >= deadline_;
        return timed_out_;
    }

    uc_err set_up()
    {
        if (const uc_err error = uc_open(UC_ARCH_X86, UC_MODE_16, &engine_); error != UC_ERR_OK) {
            engine_ = nullptr;
            return error;
        }
        const int model = UC_CPU_X86_486; // the engine's oldest; the hook holds it to the 80386
        uc_err error = uc_ctl_set_cpu_model(engine_, model);
        if (error == UC_ERR_OK) {
            // What lies above the memory DOS gave is not there, to the engine's page.
            error = uc_mem_map(engine_, segment_base, mapped_memory(model_), UC_PROT_ALL);
        }
        if (error == UC_ERR_OK) {
            error = load();
        }
        if (error == UC_ERR_OK) {
            error = add_hooks();
        }
        if (error == UC_ERR_OK) {
            dos_service_.emplace(engine_, model_, dos_, errors_, trace_,
                                 DosTraceLines{.calls = trace_dos_calls_, .stack = trace_dos_stack_});
        }
        return error;
    }

    // The program as DOS starts a .COM file: the prefix, the file at 0x100,
    // a word 0 on the stack so that a RET ends the program through the
    // prefix's INT 20h, CS = DS = ES = SS on the segment and SP at the top of
    // the memory given (or where the model puts it); with the junk model,
    // junk in all else.
    uc_err load()
    {
        const std::uint16_t stack_pointer = stack_start(model_);
        const auto top_segment = static_cast<std::uint16_t>(program_segment + model_.memory / 16);
        const std::array<std::uint8_t, 2> top_segment_bytes{static_cast<std::uint8_t>(top_segment),
                                                            static_cast<std::uint8_t>(top_segment >> 8U)};
        constexpr std::array<std::uint8_t, 2> return_to_psp{0, 0};
        const auto put = [this](std::uint16_t offset, std::span<const std::uint8_t> bytes) {
            return uc_mem_write(engine_, segment_base + offset, bytes.data(), bytes.size());
        };
        uc_err error = put(0, int20_at_psp_start);
        if (error == UC_ERR_OK) {
            error = put(memory_top_segment, top_segment_bytes);
        }
        if (error == UC_ERR_OK) {
            error = put(command_tail, empty_command_tail);
        }
        if (error == UC_ERR_OK && model_.junk_at_start) {
            const auto file_end = static_cast<std::uint16_t>(load_offset + image_.size());
            error = put(file_end, std::vector<std::uint8_t>(usable_memory(model_) - file_end, junk_byte));
        }
        if (error == UC_ERR_OK) {
            error = put(load_offset, image_);
        }
        if (error == UC_ERR_OK) {
            error = put(stack_pointer, return_to_psp);
        }
        if (error == UC_ERR_OK && model_.junk_at_start) {
            error = junk_in_start_registers(engine_);
        }
        for (const int segment : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
            if (error == UC_ERR_OK) {
                error = write_register(segment, program_segment);
            }
        }
        if (error == UC_ERR_OK) {
            // The whole of ESP: a program may use it with 32-bit addressing,
            // and finds its upper half 0, as DOS leaves it (junk in the junk model).
            const std::uint32_t upper =
                model_.junk_at_start ? read_register32(engine_, UC_X86_REG_ESP) & 0xFFFF0000U : 0;
            error = write_register32(engine_, UC_X86_REG_ESP, upper | stack_pointer);
        }
        return error;
    }

    uc_err add_hooks()
    {
        uc_hook hook{};
        const auto block = +[](uc_engine*, std::uint64_t address, std::uint32_t size, void* machine) {
            static_cast<ComMachine*>(machine)->on_block(address, size);
        };
        const auto interrupt = +[](uc_engine*, std::uint32_t number, void* machine) {
            static_cast<ComMachine*>(machine)->on_interrupt(number);
        };
        const auto port_in = +[](uc_engine*, std::uint32_t port, int size, void* machine) -> std::uint32_t {
            return static_cast<ComMachine*>(machine)->on_in(port, size);
        };
        const auto port_out =
            +[](uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* machine) {
                static_cast<ComMachine*>(machine)->on_out(port, size, value);
            };
        const auto invalid =
            +[](uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* machine) {
                static_cast<ComMachine*>(machine)->on_invalid_memory(address);
                return false;
            };
        uc_err error = uc_hook_add(engine_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block), this, 1, 0);
        if (error == UC_ERR_OK) {
            error = uc_hook_add(engine_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt), this, 1, 0);
        }
        if (error == UC_ERR_OK) {
            error = uc_hook_add(engine_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(port_in), this, 1, 0,
                                UC_X86_INS_IN);
        }
        if (error == UC_ERR_OK) {
            error = uc_hook_add(engine_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(port_out), this, 1, 0,
                                UC_X86_INS_OUT);
        }
        if (error == UC_ERR_OK) {
            error = uc_hook_add(engine_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid), this,
                                1, 0);
        }
        return error;
    }

    // Before each run of a block the engine translated: its instructions are
    // checked once for each content it has at that address (code that is
    // written over is translated again, and checked again), and counted.
    void on_block(std::uint64_t address, std::uint32_t size)
    {
        block_end_ = address + size;
        if (failure_) {
            return;
        }
        if (out_of_time()) {
            uc_emu_stop(engine_);
            return;
        }
        block_bytes_.resize(size);
        if (size == 0 || uc_mem_read(engine_, address, block_bytes_.data(), size) != UC_ERR_OK) {
            // A block the engine gives no bytes for is watched as far as any
            // block of it reaches: a page, and an instruction across its end.
            constexpr std::uint32_t farthest_block = 0x1000 + longest_instruction;
            if (!request_watch(address, farthest_block)) {
                count_instructions(1);
            }
            return;
        }
        const std::uint64_t key = address << 32U | size;
        auto found = checked_blocks_.find(key);
        if (found == checked_blocks_.end() || found->second.bytes != block_bytes_) {
            found =
                checked_blocks_
                    .insert_or_assign(key, CheckedBlock{block_bytes_, check_block(block_bytes_, processor_)})
                    .first;
        }
        const BlockCheck& check = found->second.check;
        // Watched: up to and with the instruction after the block, the one
        // that finds the word a PUSHF at its end pushed.
        if (check.watch_each && request_watch(address, size)) {
            return;
        }
        count_instructions(check.instructions);
    }

    void count_instructions(std::uint32_t count)
    {
        executed_ += count;
        if (executed_ > bounds_.instructions) {
            fail("the program ran more than " + std::to_string(bounds_.instructions) + " instructions");
        }
    }

    // Has the block's instructions watched one by one, from its next run on;
    // false when they already are. The engine stops before the block runs,
    // and starts again once the watch is in place.
    bool request_watch(std::uint64_t address, std::uint32_t size)
    {
        const std::pair<std::uint64_t, std::uint64_t> range{address, address + size};
        if (watched_ranges_.contains(range)) {
            return false;
        }
        watched_ranges_.insert(range);
        pending_watches_.push_back(range);
        uc_emu_stop(engine_);
        return true;
    }

    // With the engine stopped: a code hook on each range asked for, and the
    // blocks already translated there dropped, so that they are translated
    // again with it.
    uc_err watch_requested_blocks()
    {
        const auto instruction = +[](uc_engine*, std::uint64_t address, std::uint32_t size, void* machine) {
            static_cast<ComMachine*>(machine)->on_watched_instruction(address, size);
        };
        for (const auto& [first, last] : pending_watches_) {
            uc_hook hook{};
            uc_err error = uc_hook_add(engine_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(instruction),
                                       this, first, last);
            if (error == UC_ERR_OK) {
                error = uc_ctl_remove_cache(engine_, first, last + 1);
            }
            if (error != UC_ERR_OK) {
                return error;
            }
        }
        pending_watches_.clear();
        return UC_ERR_OK;
    }

    // Before each instruction of a watched block, as it is about to run.
    void on_watched_instruction(std::uint64_t address, std::uint32_t size)
    {
        if (failure_) {
            return;
        }
        // Only the instruction right after the PUSHF finds its word: the hook
        // runs again for a PUSHF that the engine starts over, having found
        // that it writes into its own block.
        if (std::exchange(flags_answer_at_, std::nullopt) == address && answer_flags_test(address)) {
            return;
        }
        std::array<std::uint8_t, longest_instruction> bytes{};
        const std::size_t length = std::min<std::size_t>(size, bytes.size());
        if (uc_mem_read(engine_, address, bytes.data(), length) != UC_ERR_OK) {
            return; // the fetch itself stops the engine
        }
        const std::span<const std::uint8_t> instruction{bytes.data(), length};
        if (const auto later = instruction_beyond(instruction, processor_)) {
            fail_on_instruction(*later);
            return;
        }
        if (pushes_flags_to_answer(instruction, processor_)) {
            flags_answer_at_ = address + size;
        }
    }

    // The engine is an 80386 or later; after a PUSHF, before the instruction
    // `next` after it runs, the word on the stack is made what an earlier
    // processor would have pushed. The engine's translations of the word
    // are dropped, for code that runs it later. Where it lies in the block
    // now running, from `next` on, the engine is stopped before `next`, to
    // start there again on the word as answered: true then.
    bool answer_flags_test(std::uint64_t next)
    {
        const std::uint64_t top = stack_top();
        std::array<std::uint8_t, 2> word{};
        if (uc_mem_read(engine_, top, word.data(), word.size()) != UC_ERR_OK) {
            return false;
        }
        constexpr std::uint8_t high_nibble = flags_286_and_8086_differ >> 8U;
        const auto answer = processor_ == Processor::i80286
                                ? static_cast<std::uint8_t>(word[1] & ~high_nibble)
                                : static_cast<std::uint8_t>(word[1] | high_nibble);
        if (answer == word[1]) {
            return false;
        }
        word[1] = answer;
        const std::uint64_t word_end = top + word.size();
        uc_err error = uc_mem_write(engine_, top, word.data(), word.size());
        if (error == UC_ERR_OK) {
            error = uc_ctl_remove_cache(engine_, top, word_end);
        }
        if (error != UC_ERR_OK) {
            fail(std::string{"the FLAGS word cannot be answered: "} + uc_strerror(error));
            return true;
        }
        const std::uint64_t running_end = std::max(block_end_, next + longest_instruction);
        answered_over_code_ = word_end > next && top < running_end;
        if (answered_over_code_) {
            uc_emu_stop(engine_);
        }
        return answered_over_code_;
    }

    void fail_on_instruction(const LaterInstruction& later)
    {
        std::string message = std::string{"at "} + where() + ": " + std::string{later.what} + ", which the " +
                              std::string{processor_name(processor_)} + " does not have";
        if (later.introduced_by) {
            message += " (the " + std::string{processor_name(*later.introduced_by)} + " has it)";
        }
        fail(message);
    }

    void on_interrupt(std::uint32_t number)
    {
        if (failure_) {
            return;
        }
        DosOutcome outcome = dos_service_->serve(number);
        if (outcome.failure) {
            fail(std::move(*outcome.failure));
        } else if (outcome.exit_status) {
            program_status_ = dos_.terminate(*outcome.exit_status, {});
            uc_emu_stop(engine_);
        }
    }

    std::uint32_t on_in(std::uint32_t port, int size)
    {
        if (size != 1) {
            fail_on_port_width("IN", port, size);
            return UINT32_MAX;
        }
        return bus_.in(static_cast<std::uint16_t>(port));
    }

    void on_out(std::uint32_t port, int size, std::uint32_t value)
    {
        if (size != 1) {
            fail_on_port_width("OUT", port, size);
            return;
        }
        bus_.out(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
    }

    void fail_on_port_width(std::string_view instruction, std::uint32_t port, int size)
    {
        fail(std::string{instruction} + " of " + std::to_string(size * 8) + " bits at port " + hex(port, 3) +
             "h, at " + where() + ": the card's registers are bytes");
    }

    void on_invalid_memory(std::uint64_t address)
    {
        fail("at " + where() + ": memory at linear address " + hex(static_cast<unsigned>(address), 5) +
             "h, outside the program's memory in segment " + hex(program_segment, 4) + "h");
    }

    std::uint64_t stack_top()
    {
        return (std::uint64_t{read_register(UC_X86_REG_SS)} << 4U) + read_register(UC_X86_REG_SP);
    }

    std::string where() { return kestimar::where(engine_); }
    std::uint16_t read_register(int which) { return kestimar::read_register(engine_, which); }
    uc_err write_register(int which, std::uint16_t value)
    {
        return kestimar::write_register(engine_, which, value);
    }

    void fail(std::string message)
    {
        if (!failure_) {
            failure_ = std::move(message);
        }
        uc_emu_stop(engine_);
    }

    SimCard card_;
    TracingBus bus_;
    SimDos dos_;
    ErrorRelay errors_;
    const DosModel& model_;
    TraceSink trace_;
    bool trace_dos_calls_;
    bool trace_dos_stack_;
    std::optional<DosService> dos_service_;
    Processor processor_;
    RunBounds bounds_;
    std::span<const std::uint8_t> image_;
    uc_engine* engine_ = nullptr;
    struct CheckedBlock {
        std::vector<std::uint8_t> bytes;
        BlockCheck check;
    };
    std::unordered_map<std::uint64_t, CheckedBlock> checked_blocks_; // by address and size
    std::vector<std::uint8_t> block_bytes_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> watched_ranges_; // first and last address
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pending_watches_;
    std::chrono::steady_clock::time_point deadline_;
    unsigned blocks_since_reading_ = 0;
    bool timed_out_ = false;
    std::uint64_t executed_ = 0;
    std::uint64_t block_end_ = 0;                  // of the block the engine last entered
    std::optional<std::uint64_t> flags_answer_at_; // the instruction after a PUSHF to answer
    bool answered_over_code_ = false;              // stopped to translate the answered word again
    std::optional<int> program_status_;
    std::optional<std::string> failure_;
};

} // namespace

int run_com_program(std::span<const std::uint8_t> image, const ComOptions& options, TraceSink trace,
                    int output_fd)
{
    ComMachine machine{image, options, trace, output_fd};
    return machine.run();
}

} // namespace kestimar
