#pragma once
// The outputs layer at once: files written whole or not at all, never through
// a planted name, and what a stop signal undoes. Each part has a header.
#include "hosts/outputs/output.h"
#include "hosts/outputs/output_error.h"
#include "hosts/outputs/paths.h"
#include "hosts/outputs/signal_cleanup.h"
#include "hosts/outputs/temporary_file.h"
