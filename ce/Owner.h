#pragma once

#include <windows.h>

namespace ce {

// Owns one handle of a kind and closes it with the kind's own call when the
// owner goes or is given another. `Kind` names the handle type, the value
// that means "none", whether a value is a handle at all, and how to close it.
template <class Kind>
class Owner {
public:
    using Value = typename Kind::Value;

    Owner() = default;
    explicit Owner(Value value) : value_(value) {}
    ~Owner() { Close(); }
    Owner(Owner&& other) noexcept : value_(other.release()) {}
    Owner& operator=(Owner&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    Value get() const { return value_; }
    bool valid() const { return Kind::IsValid(value_); }
    explicit operator bool() const { return valid(); }

    void Close() { reset(); }
    // Closes what is held and takes `value` in its place.
    void reset(Value value = Kind::None())
    {
        if (valid())
            Kind::Close(value_);
        value_ = value;
    }
    // Gives the handle up without closing it.
    [[nodiscard]] Value release()
    {
        const Value value = value_;
        value_ = Kind::None();
        return value;
    }

private:
    Value value_ = Kind::None();
};

// Kernel objects: processes, threads, files, ports. CreateFile reports a
// failure with INVALID_HANDLE_VALUE, the others with null.
struct KernelHandleKind {
    using Value = HANDLE;
    static Value None() { return nullptr; }
    static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Value h) { CloseHandle(h); }
};

struct RegistryKeyKind {
    using Value = HKEY;
    static Value None() { return nullptr; }
    static bool IsValid(Value key) { return key != nullptr; }
    static void Close(Value key) { RegCloseKey(key); }
};

struct ModuleKind {
    using Value = HMODULE;
    static Value None() { return nullptr; }
    static bool IsValid(Value module) { return module != nullptr; }
    static void Close(Value module) { FreeLibrary(module); }
};

// File searches end with FindClose, not CloseHandle; a search that found
// nothing is INVALID_HANDLE_VALUE.
struct SearchKind {
    using Value = HANDLE;
    static Value None() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Value h) { FindClose(h); }
};

// Bitmaps, brushes, fonts: anything DeleteObject ends.
template <class T>
struct GdiObjectKind {
    using Value = T;
    static Value None() { return nullptr; }
    static bool IsValid(Value object) { return object != nullptr; }
    static void Close(Value object) { DeleteObject(object); }
};

using Handle = Owner<KernelHandleKind>;
using Key = Owner<RegistryKeyKind>;
using Module = Owner<ModuleKind>;
using Search = Owner<SearchKind>;
using Bitmap = Owner<GdiObjectKind<HBITMAP>>;

}  // namespace ce
