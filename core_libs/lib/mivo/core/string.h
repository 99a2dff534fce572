/*
 * MivoString: the dynamic, zero-terminated byte string of the firmware.
 *
 * An opaque heap object. Texts of up to 7 bytes live inside the object; longer ones in a heap
 * block that grows as needed. Bytes are not interpreted except by mivo_string_utf8_length and
 * the case-insensitive comparison. Allocation failure is a crash (the heap never fails).
 *
 * Positions and sizes are byte counts; a search that finds nothing returns MIVO_STRING_FAILURE.
 * The pointer from mivo_string_get_cstr stays valid until the next change of the string.
 * Text arguments may point into the string being changed.
 */
#pragma once

#include <cstdarg>
#include <cstddef>

typedef struct MivoString MivoString;

/* Result of a search that found nothing: all bits set. */
#define MIVO_STRING_FAILURE ((size_t)-1)
/* The set of bytes the firmware trims from texts. */
#define MIVO_STRING_TRIM_CHARS " \n\r\t"

/* ---- Life ---- */
MivoString* mivo_string_alloc(void);
MivoString* mivo_string_alloc_set(const MivoString* source);
MivoString* mivo_string_alloc_set_str(const char* text);
MivoString* mivo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
MivoString* mivo_string_alloc_vprintf(const char* format, va_list args);
void mivo_string_free(MivoString* string);
/* Frees the target's text, gives it the source's text and frees the source object. */
void mivo_string_move(MivoString* target, MivoString* source);
void mivo_string_swap(MivoString* a, MivoString* b);

/* ---- Content ---- */
/* Empties the string and gives back its heap block. */
void mivo_string_reset(MivoString* string);
/* Makes room for `size` bytes (plus the terminator) without changing the text. */
void mivo_string_reserve(MivoString* string, size_t size);
void mivo_string_set(MivoString* string, const MivoString* source);
void mivo_string_set_str(MivoString* string, const char* text);
/* The `length` bytes of `source` from `offset` (clipped to its end; the offset must be inside). */
void mivo_string_set_n(MivoString* string, const MivoString* source, size_t offset, size_t length);
void mivo_string_push_back(MivoString* string, char c);
void mivo_string_cat(MivoString* string, const MivoString* other);
void mivo_string_cat_str(MivoString* string, const char* text);

/* ---- Formatting (the C library's formatter); return the formatted length ---- */
int mivo_string_printf(MivoString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int mivo_string_vprintf(MivoString* string, const char* format, va_list args);
int mivo_string_cat_printf(MivoString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int mivo_string_cat_vprintf(MivoString* string, const char* format, va_list args);

/* ---- Access ---- */
const char* mivo_string_get_cstr(const MivoString* string);
/* The byte at `index`; an index outside the text is a crash. */
char mivo_string_get_char(const MivoString* string, size_t index);
size_t mivo_string_size(const MivoString* string);
bool mivo_string_empty(const MivoString* string);
/* Number of UTF-8 code points (bytes that do not continue a sequence). */
size_t mivo_string_utf8_length(const MivoString* string);
/* A hash of the content, for dictionaries only. */
size_t mivo_string_hash(const MivoString* string);

/* ---- Compare (byte order like strcmp; cmpi ignores ASCII case) ---- */
int mivo_string_cmp(const MivoString* a, const MivoString* b);
int mivo_string_cmp_str(const MivoString* string, const char* text);
int mivo_string_cmpi_str(const MivoString* string, const char* text);
bool mivo_string_equal(const MivoString* a, const MivoString* b);
bool mivo_string_equal_str(const MivoString* string, const char* text);
bool mivo_string_start_with(const MivoString* string, const MivoString* prefix);
bool mivo_string_start_with_str(const MivoString* string, const char* prefix);
bool mivo_string_end_with(const MivoString* string, const MivoString* suffix);
bool mivo_string_end_with_str(const MivoString* string, const char* suffix);

/* ---- Search: a position, or MIVO_STRING_FAILURE ---- */
size_t mivo_string_search_str(const MivoString* string, const char* needle, size_t start = 0);
size_t mivo_string_search_char(const MivoString* string, char c, size_t start = 0);
/* The last occurrence at or after `start`. */
size_t mivo_string_search_rchar(const MivoString* string, char c, size_t start = 0);

/* ---- Edit ---- */
/* Replaces `length` bytes at `position` (clipped to the end) by `text`; `position` must be
 * inside the string or at its end. */
void mivo_string_replace_at(MivoString* string, size_t position, size_t length, const char* text);
/* Replaces the first `needle` at or after `start`; returns its position or MIVO_STRING_FAILURE.
 * An empty needle replaces nothing. */
size_t mivo_string_replace_str(MivoString* string, const char* needle, const char* replacement,
    size_t start = 0);
/* Replaces every occurrence, left to right; replaced text is not searched again. */
void mivo_string_replace_all_str(MivoString* string, const char* needle, const char* replacement);
/* Keeps the first `index` bytes. */
void mivo_string_left(MivoString* string, size_t index);
/* Drops the first `index` bytes. */
void mivo_string_right(MivoString* string, size_t index);
/* Right by `index`, then left by `size`. */
void mivo_string_mid(MivoString* string, size_t index, size_t size);
/* Removes every byte of `chars` from both ends. */
void mivo_string_trim(MivoString* string, const char* chars = MIVO_STRING_TRIM_CHARS);
