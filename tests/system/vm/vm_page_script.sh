# The window's steps on the Virtual memory page, in the scripted run's
# language, shared by the end-to-end runs and the demo and picture scripts:
#   paging_page_script DRIVE MIN MAX [NONE]
# sets DRIVE to a custom MIN - MAX MB paging file (and NONE, when given,
# to no paging file), ticks "Optimize" for DRIVE and confirms the page.
# The caller adds the answers to the questions that follow.
paging_page_script() {
  local drive="$1" min="$2" max="$3" none="${4:-}"
  printf '%s\n' 'menu Tools2(0)' "select List(3) $drive" 'click Opt(6)' "type Txt(3) $min" "type Txt(4) $max" \
    'click SwapCmd(3)'
  if [ -n "$none" ]; then printf '%s\n' "select List(3) $none" 'click Opt(8)' 'click SwapCmd(3)'; fi
  printf '%s\n' 'click SwapCmd(0)' "select List(3) $drive" 'click PageChk' 'click SwapCmd(0)'
}
