/* The updater's settings file: "/data/settings.json" of the updater, format version 2. */
#pragma once

#include "updater.h"

#define UPDATER_SETTINGS_PATH "/data/settings.json"
#define UPDATER_SETTINGS_VERSION 2
/* The check URL setting that stands for the built-in directory address. */
#define UPDATER_CHECK_URL_DEFAULT "default"
#ifndef UPDATER_BUILTIN_DIRECTORY_URL
/* The maker's update server; a build may point it elsewhere. */
#define UPDATER_BUILTIN_DIRECTORY_URL "https://updates.zoltbar.example/zoltbar-firmware/directory.json"
#endif

void updater_settings_default(UpdaterSettings* settings);
/* Loads (defaults written when the file is missing or invalid); false when it could not be
 * read, settings then hold the defaults. pre: on a thread of the updater's app id. */
bool updater_settings_load(UpdaterSettings* settings);
bool updater_settings_save(const UpdaterSettings* settings);
/* The directory URL that `settings` name. */
const char* updater_settings_directory_url(const UpdaterSettings* settings);
