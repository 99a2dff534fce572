/* Small helpers that commands use: usage lines, stopping on Ctrl-C, and reading arguments.
 *
 * The argument readers take words off the front of the argument text: a word ends at the first
 * blank, and what is left after it is trimmed (blanks, tabs, line ends). */
#pragma once

#include <cstddef>

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

/* With `arg`: "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>"; without (NULL):
 * "usage: <cmd> <usage>". Through printf. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

/* True when the pipe is broken, or when a byte is waiting and it is Ctrl-C (ETX). A waiting byte
 * is consumed either way. False when nothing is waiting. Long-running commands poll it. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

/* Bytes up to the first blank, or the whole size. */
size_t args_get_first_word_length(const MivoString* args);

/* A decimal 32-bit signed integer from the start of `args` (trailing text after the digits is
 * allowed). On success the first word is removed. False for empty args or no number. */
bool args_read_int_and_trim(MivoString* args, int* value);

/* The first word into `word`, removed from `args`. False for empty args. */
bool args_read_string_and_trim(MivoString* args, MivoString* word);

/* When `args` starts with a double quote (and has more than one byte): the text up to the next
 * double quote into `word`, removed with both quotes; false (nothing removed) without a closing
 * quote. Otherwise as args_read_string_and_trim. */
bool args_read_probably_quoted_string_and_trim(MivoString* args, MivoString* word);
