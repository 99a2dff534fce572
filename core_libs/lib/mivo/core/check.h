/* Programming errors are never returned: a failed check ends in the crash routine. */
#pragma once

#include <cstdint>

/* Message codes handed to the crash routine in place of a text. */
#define MIVO_CRASH_MESSAGE_FATAL ((const char*)0)
#define MIVO_CRASH_MESSAGE_ASSERT ((const char*)1)
#define MIVO_CRASH_MESSAGE_CHECK ((const char*)2)

/* Kept in RAM for a debugger: the last crash's message (a code above or a text) and the
 * registers r0 to r11 and the link register at the crash, one pointer-sized word each. */
#define MIVO_CHECK_REGISTER_COUNT 13
extern const char* volatile __mivo_check_message;
extern volatile uintptr_t __mivo_check_registers[MIVO_CHECK_REGISTER_COUNT];

/* Writes the crash report and reboots or halts. `message` is a code above or a constant text. */
[[noreturn]] void __mivo_crash_implementation(const char* message);
/* The same for a failed check or assertion: the report also names the source file (its name
 * only, so the text does not depend on where the tree lies) and the line. */
[[noreturn]] void __mivo_crash_at(const char* message, const char* file, uint32_t line);

/* Board decision after the report: true = reboot, false = halt. */
bool mivo_crash_handler(bool debugger_attached);

#define mivo_crash(message) __mivo_crash_implementation(message)
#define mivo_check(condition) \
    do { if(!(condition)) __mivo_crash_at(MIVO_CRASH_MESSAGE_CHECK, __FILE_NAME__, __LINE__); } while(0)
#define mivo_assert(condition) \
    do { if(!(condition)) __mivo_crash_at(MIVO_CRASH_MESSAGE_ASSERT, __FILE_NAME__, __LINE__); } while(0)
