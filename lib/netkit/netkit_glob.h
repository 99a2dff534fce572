/* Pattern matching of topics and paths: '?' is any one character, '*' any run of characters
 * without '/', '#' any run of characters at all. */
#pragma once

#include "netkit_str.h"

/* True when the whole of `text` matches the whole of `pattern`. When `captures` is given it
 * receives, for each wildcard of the pattern in order, the part of `text` it matched; it must
 * have room for every wildcard. */
bool netkit_match(NetkitString text, NetkitString pattern, NetkitString* captures);

/* A view of a NUL-terminated text. */
NetkitString netkit_str(const char* text);
