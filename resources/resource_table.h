// The program's own resources, generated from resources.list.
#pragma once

#include "host/resources.h"

#include <span>

std::span<const host::ResourceEntry> QuarroResourceTable();
