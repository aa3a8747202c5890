/*
 * Defines the one GS options record that the GS works from.
 */
#include "GSConfig.h"

WexloConfig::GSOptions GSConfig;
