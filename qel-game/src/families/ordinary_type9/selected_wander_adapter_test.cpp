#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"

#include <gtest/gtest.h>
