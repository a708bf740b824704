#pragma once
// Broken internal invariants. They are never part of the library's specified
// behaviour: the binding turns a Panic into a dedicated BaseException subclass.

#include <stdexcept>
#include <string>

namespace kesto {

class Panic : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace kesto

#define KESTO_ASSERT(condition, message)                                                     \
    do {                                                                                     \
        if (!(condition)) ::kesto::panic(std::string("assertion failed: ") + (message));    \
    } while (false)
