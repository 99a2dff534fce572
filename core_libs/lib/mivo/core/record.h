/* The record registry: a service object published under a name.
 *
 * A service creates its record when it can serve. Opening a name that has not been created yet
 * blocks the opener until it is, which is how services wait for each other at start-up. Every
 * open is paired with a close; a record is destroyed only when no holder is left.
 * All functions crash (mivo_check) before mivo_record_init and for a NULL name. */
#pragma once

/* Creates the registry. Called once before the scheduler starts. */
void mivo_record_init(void);

/* Publishes `data` (NULL allowed) under `name` and releases every waiting opener.
 * pre: no record of that name with non-NULL data exists. */
void mivo_record_create(const char* name, void* data);

/* Counts the caller as a holder and waits without limit until the record is created; returns
 * its data. */
void* mivo_record_open(const char* name);

/* Opens the record only when it is created at this moment, without waiting: its data, the caller
 * then a holder; NULL (nothing held) otherwise. Checking exists then opening leaves a window in
 * which the record can go, and the open would then wait for the next create. */
void* mivo_record_try_open(const char* name);

/* Ends one holding. pre: the name has an entry with at least one holder. */
void mivo_record_close(const char* name);

/* Removes the record when nobody holds it and returns true; false (nothing changes) while it is
 * held. A later open waits for a new create. pre: the name has an entry. */
bool mivo_record_destroy(const char* name);

/* True when the record exists and has been created (waiting openers alone do not count). */
bool mivo_record_exists(const char* name);
