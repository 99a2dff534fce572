/* Request paths: their normal form, their volume, the per-app aliases and the library form. */
#pragma once

#include "storage_i.h"

/* Makes "\" a "/", drops repeated and trailing separators and "." segments, applies ".."
 * segments and drops the trailing dots and spaces of names, as the volume does. False (path
 * unchanged) when the path is not absolute, a ".." would leave its first segment (which names
 * the volume) or a name is nothing but dots and spaces. "/" stays "/". */
bool storage_path_normalize(MivoString* path);

/* ST_EXT for "/ext" and everything below "/ext/", ST_BKP likewise for "/bkp", else ST_MAX. */
StorageType storage_get_type_by_path(const MivoString* path);

typedef enum {
    StoragePathAliasNone,
    StoragePathAliasData,
    StoragePathAliasAssets,
} StoragePathAlias;

/* Replaces a first segment "/data" by "/ext/apps_data/<appid>" and "/assets" by
 * "/ext/apps_assets/<appid>" ("/database" is no alias). Returns which one applied. */
StoragePathAlias storage_path_resolve_alias(MivoString* path, const char* appid);

/* The folder "/ext/apps_data/<appid>". */
void storage_path_app_data_folder(MivoString* folder, const char* appid);

/* The volume's prefix ("0:/", "1:/") followed by the request path from its fifth character on:
 * "/ext/a/b" becomes "1://a/b" and "/ext" becomes "1:/". pre: the path is on a volume. */
void storage_path_to_library(MivoString* library_path, const MivoString* path, StorageData* volume);

/* Equal without regard to ASCII letter case. */
bool storage_path_equal(const char* a, const char* b);
/* `path` is `parent` or lies below it, letter case ignored. */
bool storage_path_is_within(const char* path, const char* parent);
