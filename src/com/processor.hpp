#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestimar {

// The processors a .COM program may meet, oldest first: each runs everything
// the ones before it run.
enum class Processor : std::uint8_t { i8086, i80186, i80286, i80386 };

constexpr std::string_view processor_name(Processor processor)
{
    switch (processor) {
    case Processor::i8086:
        return "8086";
    case Processor::i80186:
        return "80186";
    case Processor::i80286:
        return "80286";
    case Processor::i80386:
        break;
    }
    return "80386";
}

// "8086", "80186", "80286" or "80386"; nullopt for anything else.
constexpr std::optional<Processor> processor_named(std::string_view name)
{
    for (const Processor processor :
         {Processor::i8086, Processor::i80186, Processor::i80286, Processor::i80386}) {
        if (name == processor_name(processor)) {
            return processor;
        }
    }
    return std::nullopt;
}

} // namespace kestimar
