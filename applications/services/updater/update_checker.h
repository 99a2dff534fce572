/* A check of the update directory: downloads it (thread "UpdateChecker") and searches it for the
 * entry that fits this device. One check at a time. */
#pragma once

#include "update_parser.h"

typedef struct UpdateChecker UpdateChecker;

/* Runs on the thread that retires finished threads, after the check thread stopped. */
typedef void (*UpdateCheckerDoneCallback)(bool success, const UpdateMetadata* info, void* context);

UpdateChecker* update_checker_alloc(void);
/* pre: no check runs. */
void update_checker_free(UpdateChecker* checker);
/* pre: no check runs. */
void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context);
/* False when a check runs already; else starts one. pre: both texts given. */
bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id);
bool update_checker_is_running(UpdateChecker* checker);
