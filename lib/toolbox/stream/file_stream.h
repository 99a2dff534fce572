/* FileStream: a Stream over one file on the card. Delete-and-insert rewrites the file through
 * a scratch file in "/ext" (meant for small files: the file is copied twice). */
#pragma once

#include "filesystem_api_defines.h"
#include "toolbox/stream/stream.h"

typedef struct Storage Storage;

/* pre: storage not NULL. A stream with a closed file. */
Stream* file_stream_alloc(Storage* storage);
/* pre: a file stream. Storage open semantics; false leaves the file to be closed by free. */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
FS_Error file_stream_get_error(Stream* stream);
