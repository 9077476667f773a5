# Pixel checks of screenshots for the tests of the real program; sourced.

# Whether pixel $2,$3 of picture $1 has the colour "$4 $5 $6" within the
# rounding of a 16-bit screen; prints the colour shown when it has not.
near_colour() {
  local shown
  shown=$(convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:)
  read -r r g b <<<"$shown"
  local d
  for d in $((r - $4)) $((g - $5)) $((b - $6)); do
    [ "${d#-}" -le 8 ] || { echo "$shown"; return 1; }
  done
}
