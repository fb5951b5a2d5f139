" *.module is a kelm module file, unless it is a Drupal module (PHP).
" Vim's own rule makes other *.module files Virata configurations, and
" runs before this one: hence :set filetype rather than :setfiletype.
au BufNewFile,BufRead *.module if getline(1) !~# '<?php' | set filetype=kelm | endif
