#include "mivo/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr size_t kLineEndSize = sizeof(kLineEnd) - 1;
/* How long raw crash output waits for the log lock before it writes without it. */
constexpr MivoWait kRawLockBoundMs = 100;
/* Formatted texts up to this size need no heap (the only option in an interrupt). */
constexpr size_t kInlineTextSize = 160;

struct LevelName {
    const char* text;
    MivoLogLevel level;
};

constexpr LevelName kLevelNames[] = {
    {"default", MivoLogLevelDefault},
    {"none", MivoLogLevelNone},
    {"error", MivoLogLevelError},
    {"warn", MivoLogLevelWarn},
    {"info", MivoLogLevelInfo},
    {"debug", MivoLogLevelDebug},
    {"trace", MivoLogLevelTrace},
};

struct Decoration {
    const char* letter;
    const char* colour;
};

Decoration decoration_of(MivoLogLevel level) {
    switch(level) {
    case MivoLogLevelError: return {"E", "\033[0;31m"};
    case MivoLogLevelWarn: return {"W", "\033[0;33m"};
    case MivoLogLevelInfo: return {"I", "\033[0;32m"};
    case MivoLogLevelDebug: return {"D", "\033[0;34m"};
    case MivoLogLevelTrace: return {"T", "\033[0;35m"};
    case MivoLogLevelDefault:
    case MivoLogLevelNone: break;
    }
    return {" ", "\033[0m"};
}

struct HandlerNode {
    MivoLogHandler handler;
    HandlerNode* next;
};

struct LogState {
    volatile uint8_t level; /* read without lock */
    MivoMutex* mutex;
    HandlerNode* handlers; /* in the order added */
};

LogState g_log = {MivoLogLevelInfo, nullptr, nullptr};

/* The decimal digits of `value`, without leading zeros, written backwards to end just before
 * `end`; returns the first. Room for kDecimalDigits. */
constexpr size_t kDecimalDigits = 10;
char* put_decimal(uint32_t value, char* end) {
    char* position = end;
    do {
        *--position = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value);
    return position;
}

void write_handlers(const uint8_t* data, size_t size) {
    for(HandlerNode* node = g_log.handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

void write_text(const char* text) {
    write_handlers(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

/* How the caller may reach the handlers. */
enum class Route {
    Lock,      /* a thread with interrupts enabled: take the lock */
    LockOnce,  /* before the scheduler, or outside the kernel: the lock only if it is free */
    Unlocked,  /* an interrupt or masked interrupts: the lock cannot be taken */
};

Route route_of_caller() {
    if(kernel_in_isr() || kernel_irq_masked()) return Route::Unlocked;
    if(kernel_in_task()) return Route::Lock;
    return Route::LockOnce;
}

bool held_by_anybody() {
    return mivo_mutex_get_owner(g_log.mutex) != nullptr;
}

class LogLock {
public:
    explicit LogLock(MivoWait timeout) : taken_(mivo_mutex_acquire(g_log.mutex, timeout) == MivoStatusOk) {}
    ~LogLock() {
        if(taken_) mivo_check(mivo_mutex_release(g_log.mutex) == MivoStatusOk);
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_;
};

/* Calls `write` with the handlers reachable under the rules of normal output: a thread waits for
 * the lock; before the scheduler and outside the kernel the output is dropped when the lock is
 * not free at once; interrupts and masked code drop it while anybody holds the lock. */
template <typename Write>
void with_output_lock(Write write) {
    if(!g_log.mutex) return;
    switch(route_of_caller()) {
    case Route::Lock: {
        LogLock lock(MivoWaitForever);
        mivo_check(lock.taken());
        write();
        return;
    }
    case Route::LockOnce: {
        LogLock lock(0);
        if(lock.taken()) write();
        return;
    }
    case Route::Unlocked:
        if(!held_by_anybody()) write();
        return;
    }
}

/* The handler list changes only under the lock, or without it where nothing else can run. */
template <typename Change>
void with_list_lock(Change change) {
    mivo_check(g_log.mutex);
    mivo_check(!kernel_in_isr());
    switch(route_of_caller()) {
    case Route::Lock: {
        LogLock lock(MivoWaitForever);
        mivo_check(lock.taken());
        change();
        return;
    }
    case Route::LockOnce: {
        LogLock lock(0);
        mivo_check(lock.taken());
        change();
        return;
    }
    case Route::Unlocked:
        mivo_check(!held_by_anybody());
        change();
        return;
    }
}

/* A formatted text in a stack buffer, or on the heap when it is longer (never in an interrupt:
 * there it is cut to the buffer). */
class FormattedText {
public:
    FormattedText(const char* format, va_list args) { format_text(format, args); }
    ~FormattedText() { free(heap_); }
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(heap_ ? heap_ : inline_); }
    size_t size() const { return size_; }

private:
    void format_text(const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        int length = vsnprintf(inline_, sizeof(inline_), format, copy);
        va_end(copy);
        if(length < 0) {
            inline_[0] = '\0';
            length = 0;
        }
        size_ = static_cast<size_t>(length);
        if(size_ < sizeof(inline_)) return;
        if(kernel_in_isr()) {
            size_ = sizeof(inline_) - 1;
            return;
        }
        heap_ = static_cast<char*>(malloc(size_ + 1));
        vsnprintf(heap_, size_ + 1, format, args);
    }

    char inline_[kInlineTextSize];
    char* heap_ = nullptr;
    size_t size_ = 0;
};

/* A line's head, "<tick> <colour>[<letter>][<tag>] \033[0m", byte for byte what the format
 * "%lu %s[%s][%s] \033[0m" prints, put together from its pieces: the line's text is its only
 * formatting. */
class LineHead {
public:
    LineHead(uint32_t tick, const Decoration& decoration, const char* tag) {
        char digits[kDecimalDigits];
        const char* first = put_decimal(tick, digits + kDecimalDigits);
        char* at = start_;
        at = append(at, first, size_t(digits + kDecimalDigits - first));
        *at++ = ' ';
        at = append(at, decoration.colour, strlen(decoration.colour));
        *at++ = '[';
        at = append(at, decoration.letter, strlen(decoration.letter));
        at = append(at, "][", 2);
        start_size_ = size_t(at - start_);
        tag_ = tag ? tag : "";
        tag_size_ = strlen(tag_);
    }

    size_t size() const { return start_size_ + tag_size_ + kEndSize; }

    /* pre: `out` has room for size() bytes. Returns the bytes written. */
    size_t put(uint8_t* out) const {
        char* at = reinterpret_cast<char*>(out);
        at = append(at, start_, start_size_);
        at = append(at, tag_, tag_size_);
        append(at, kEnd, kEndSize);
        return size();
    }

    /* A head too long for any buffer (a tag of hundreds of bytes) in its three pieces. */
    void write_in_pieces() const {
        write_handlers(reinterpret_cast<const uint8_t*>(start_), start_size_);
        write_handlers(reinterpret_cast<const uint8_t*>(tag_), tag_size_);
        write_handlers(reinterpret_cast<const uint8_t*>(kEnd), kEndSize);
    }

private:
    static constexpr char kEnd[] = "] \033[0m";
    static constexpr size_t kEndSize = sizeof(kEnd) - 1;

    static char* append(char* at, const char* text, size_t size) {
        memcpy(at, text, size);
        return at + size;
    }

    /* Digits, space, colour (at most 7 bytes), "[", letter, "][". */
    char start_[kDecimalDigits + 16];
    size_t start_size_;
    const char* tag_;
    size_t tag_size_;
};

/* A line up to this size goes to the handlers in one piece. */
constexpr size_t kLineBufferSize = 320;

/* Head, text and line end: one write of the whole line when it fits the stack buffer (nearly
 * every line: a handler's write is a console write, and a line in three writes costs three),
 * else the three pieces, so that even a long line needs no heap. */
void write_line(const LineHead& head, const FormattedText& text) {
    uint8_t line[kLineBufferSize];
    const size_t size = head.size() + text.size() + kLineEndSize;
    if(size <= sizeof(line)) {
        const size_t head_size = head.put(line);
        memcpy(line + head_size, text.data(), text.size());
        memcpy(line + head_size + text.size(), kLineEnd, kLineEndSize);
        write_handlers(line, size);
        return;
    }
    if(head.size() <= sizeof(line)) {
        write_handlers(line, head.put(line));
    } else {
        head.write_in_pieces();
    }
    write_handlers(text.data(), text.size());
    write_text(kLineEnd);
}

} // namespace

void mivo_log_init(void) {
    g_log.level = MivoLogLevelInfo;
    g_log.mutex = mivo_mutex_alloc(MivoMutexTypeRecursive);
    g_log.handlers = nullptr;
}

void mivo_log_print_format(MivoLogLevel level, const char* tag, const char* format, ...) {
    if(static_cast<uint8_t>(level) > g_log.level) return;

    va_list args;
    va_start(args, format);
    FormattedText text(format, args);
    va_end(args);

    const Decoration decoration = decoration_of(level);
    /* The tick is read under the lock, so that the stamps of the lines come out in order. */
    with_output_lock([&] { write_line(LineHead(mivo_get_tick(), decoration, tag), text); });
}

void mivo_log_set_level(MivoLogLevel level) {
    mivo_check(static_cast<uint32_t>(level) <= MivoLogLevelTrace);
    g_log.level = level == MivoLogLevelDefault ? MivoLogLevelInfo : level;
}

MivoLogLevel mivo_log_get_level(void) {
    return static_cast<MivoLogLevel>(g_log.level);
}

bool mivo_log_level_to_string(MivoLogLevel level, const char** text) {
    mivo_check(text);
    for(const LevelName& name : kLevelNames) {
        if(name.level == level) {
            *text = name.text;
            return true;
        }
    }
    return false;
}

bool mivo_log_level_from_string(const char* text, MivoLogLevel* level) {
    mivo_check(level);
    if(!text) return false;
    for(const LevelName& name : kLevelNames) {
        if(strcmp(name.text, text) == 0) {
            *level = name.level;
            return true;
        }
    }
    return false;
}

bool mivo_log_add_handler(MivoLogHandler handler) {
    mivo_check(handler.callback);
    bool added = false;
    with_list_lock([&] {
        HandlerNode** tail = &g_log.handlers;
        for(; *tail; tail = &(*tail)->next) {
            const MivoLogHandler& known = (*tail)->handler;
            if(known.callback == handler.callback && known.context == handler.context) return;
        }
        auto* node = static_cast<HandlerNode*>(calloc(1, sizeof(HandlerNode)));
        node->handler = handler;
        *tail = node;
        added = true;
    });
    return added;
}

bool mivo_log_remove_handler(MivoLogHandler handler) {
    bool removed = false;
    with_list_lock([&] {
        for(HandlerNode** link = &g_log.handlers; *link; link = &(*link)->next) {
            HandlerNode* node = *link;
            if(node->handler.callback == handler.callback && node->handler.context == handler.context) {
                *link = node->next;
                free(node);
                removed = true;
                return;
            }
        }
    });
    return removed;
}

void mivo_log_tx(const uint8_t* data, size_t size) {
    if(!data || size == 0) return;
    with_output_lock([&] { write_handlers(data, size); });
}

void mivo_log_puts(const char* text) {
    if(!text || !g_log.mutex) return;
    /* The crash report must come out even when the crashing thread, or a thread that will never
     * run again, holds the log lock: this path never drops and never waits for long. */
    switch(route_of_caller()) {
    case Route::Lock: {
        LogLock lock(kRawLockBoundMs);
        write_text(text);
        return;
    }
    case Route::LockOnce: {
        LogLock lock(0);
        write_text(text);
        return;
    }
    case Route::Unlocked:
        write_text(text);
        return;
    }
}

void mivo_log_putu32(uint32_t value) {
    char text[kDecimalDigits + 1];
    text[kDecimalDigits] = '\0';
    mivo_log_puts(put_decimal(value, &text[kDecimalDigits]));
}

void mivo_log_puthex32(uint32_t value) {
    char text[9];
    char* position = &text[sizeof(text) - 1];
    *position = '\0';
    do {
        *--position = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    } while(value);
    mivo_log_puts(position);
}
