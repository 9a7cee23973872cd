#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

#include <gtest/gtest.h>
