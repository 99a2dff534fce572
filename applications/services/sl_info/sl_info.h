/*
 * The co-processor's information list (firmware version, MAC addresses, security settings): key
 * and value texts it sends once after the link is up. Lookups answer NotReady until the list is
 * complete; afterwards the texts live as long as the system and callers may keep the pointers.
 */
#pragma once

#include "toolbox/property/property.h"

#define SL_INFO_RECORD "sl_info"

typedef enum {
    SlInfoStatusOk = 0,
    SlInfoStatusNotReady = 1,
    SlInfoStatusNotFound = 2,
} SlInfoStatus;

typedef struct SlInfo SlInfo;

/* Start-up hook: creates the record at once, then waits on its hook thread for the link and
 * opens the channel. */
void sl_info_on_system_start(void);

/* The value of the first item with `key`. pre: arguments not NULL. */
SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value);
/* Every item in order; `last` is true for the final one. */
SlInfoStatus sl_info_get_values(SlInfo* info, PropertyValueCallback callback, void* context);
