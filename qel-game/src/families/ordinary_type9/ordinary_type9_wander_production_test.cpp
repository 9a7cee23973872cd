#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"

#include <gtest/gtest.h>
