/* Path texts of the card: "/" separates, no trailing "/" after cleaning. */
#pragma once

#include "mivo/core/string.h"

/* Trims " \n\r\t" and removes every trailing "/" (so "/" becomes ""). */
void path_cleanup(MivoString* path);

/* Cleans `path`, trims blanks and "/" from both ends of `suffix` and appends "/" + suffix:
 * "/ext/" + "/a/" gives "/ext/a". */
void path_append(MivoString* path, const char* suffix);

/* out = path, then path_append(out, suffix). `out` may not alias the texts. */
void path_concat(const char* path, const char* suffix, MivoString* out);

/* out = the cleaned path up to its last "/" (unchanged when it has none). */
void path_extract_dirname(const char* path, MivoString* out);

/* name = the text after the last "/" (the whole path when it has none); with `trim_ext` cut at
 * the name's last ".". */
void path_extract_filename(const char* path, MivoString* name, bool trim_ext);

/* The text after the last "/" up to the last "." after it (or the end). */
void path_extract_filename_no_ext(const char* path, MivoString* name);
