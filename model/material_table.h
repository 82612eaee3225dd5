// The material table in force, read in place: entry i of the top-level
// materials when there are any, of the material list otherwise.
#ifndef TAMRELIN_MODEL_MATERIAL_TABLE_H
#define TAMRELIN_MODEL_MATERIAL_TABLE_H

#include <stdint.h>

#include "model/import_context.h"

// Entries the table really holds: a material count above the number of
// top-level materials names slots that were never filled.
int32_t material_entries(const ImportContext* ctx);

// Entry `index`, or none when the table cannot serve it.
const XMaterial* material_entry(const ImportContext* ctx, int32_t index);

#endif
