// Address services: the whole public interface.
#pragma once

#include "asconfig.h"
#include "asdomtree.h"
#include "asinbound.h"
#include "asoutbound.h"
#include "asparse822.h"
#include "astext.h"
