#pragma once
// Exception classes of the platform layer. Every failure in the system is an
// exception derived from Exception, carrying nothing but its message.

#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    ~Exception() override = default;

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// The silent abort: raised to drop an operation quietly; never shown to the user.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

// Raised by the integer conversion and by Format on a bad format.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Throws EAbort.
[[noreturn]] void Abort();

// The message of any exception: Exception::Message(), what() of other
// standard exceptions, a fixed text for anything else.
std::string ExceptionMessage(const std::exception_ptr& e);
