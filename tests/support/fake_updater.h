#pragma once

namespace fake_updater {

/* Creates the record "updater". From a body, once per kernel. */
void create(void);
/* Pauses not matched by a resume. */
int pauses(void);

} // namespace fake_updater
