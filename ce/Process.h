#pragma once

#include <windows.h>

#include <string_view>

namespace ce {

// Owns a kernel handle and closes it.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            Close();
            h_ = other.h_;
            other.h_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void Close()
    {
        if (valid())
            CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// Starts a program suspended, then lets it run; the caller does not wait.
// False when CreateProcess failed.
bool StartProgram(std::wstring_view application);

// Opens a file with its default action through the shell (no verb) and
// waits, without a limit, until the started process ends. Nothing started
// means nothing to wait for.
void OpenAndWait(std::wstring_view file);

}  // namespace ce
