/* Parsing JSON text that comes from outside (files on the card, requests) on the firmware's
 * threads.
 *
 * cJSON parses, prints and frees trees by recursion, a few stack frames per level of nesting,
 * on whatever thread calls it. A file of a few kilobytes can nest hundreds of levels and run any
 * firmware stack out, so outside text is measured first, without recursion, and refused when it
 * nests deeper than the firmware's own files ever do. */
#pragma once

#include <cJSON.h>

#include <cstddef>

#ifndef JSON_PARSE_NESTING_MAX
/* Arrays and objects inside each other, the outermost counting 1. The deepest file the firmware
 * writes itself (the timer's saved state) nests 5 levels; the smallest stack of a thread that
 * reads these files is 1024 bytes, of which 8 levels of parser frames take well under half. */
#define JSON_PARSE_NESTING_MAX 8
#endif

static_assert(JSON_PARSE_NESTING_MAX >= 5, "the firmware's own files nest 5 levels");

/* How deep the arrays and objects of `size` bytes of text nest (0 for a scalar), counted without
 * recursion and outside strings; stops counting once `limit` is exceeded and returns limit + 1.
 * The text need not be valid JSON or terminated. */
size_t json_parse_nesting(const char* text, size_t size, size_t limit);

/* Whether a string of the text holds the escape of a zero byte ("\u0000"), which cJSON would
 * keep as the end of that string, silently cutting it short. */
bool json_parse_has_zero_escape(const char* text, size_t size);

/* cJSON_ParseWithLength of text that nests at most `max_nesting` levels; NULL for deeper text,
 * for text whose strings hold a zero byte, for text that is no JSON, and for a NULL text. */
cJSON* json_parse_bounded(const char* text, size_t size, size_t max_nesting = JSON_PARSE_NESTING_MAX);
