// The hidden names a write gives its temporary beside the destination, ".NAME.TAG.PID-N.tmp",
// read back: the same on every system, so that a leftover is told apart alike everywhere.
#pragma once

#include <climits>
#include <string_view>

namespace tesel::detail {

// The process number in `name` when it is a hidden name of the machine whose tag is `ours`
// (".TAG."), with at least one character of the destination's name before the tag; 0 when it is
// not one.
inline long long hiddenNameProcess(std::string_view name, std::string_view ours) {
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(".tmp")) return 0;
    name.remove_suffix(4);
    auto digitsAtEnd = [&name](long long& value) {
        size_t n = 0;
        while (n < name.size() && n < 10 && name[name.size() - 1 - n] >= '0' &&
               name[name.size() - 1 - n] <= '9')
            ++n;
        if (n == 0) return false;
        value = 0;
        for (const char c : name.substr(name.size() - n)) value = value * 10 + (c - '0');
        name.remove_suffix(n);
        return true;
    };
    long long count = 0, pid = 0;
    if (!digitsAtEnd(count) || !name.ends_with('-')) return 0;
    name.remove_suffix(1);
    if (!digitsAtEnd(pid) || pid <= 0 || pid > INT_MAX) return 0;
    if (name.size() < ours.size() + 2 || !name.ends_with(ours)) return 0;
    return pid;
}

}  // namespace tesel::detail
