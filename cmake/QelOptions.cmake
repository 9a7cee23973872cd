# Project-wide compile flags.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
if(QEL_WERROR)
  add_compile_options(-Werror)
endif()
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
