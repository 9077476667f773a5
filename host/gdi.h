// The whole drawing layer for its callers: surfaces, device contexts,
// drawing operations and text.
#pragma once

#include "host/gdi_bitmap.h"
#include "host/gdi_dc.h"
#include "host/gdi_paint.h"
#include "host/gdi_text.h"
#include "host/gdi_types.h"
