#!/bin/sh
# Writes a step.yaml of N items (default 5000, about 700 KB) to standard output:
# plain inputs with rules, and groups with an add button and a template.
count=${1:-5000}
awk -v count="$count" '
function letters(n,   s) {
  s = ""
  do { s = sprintf("%c", 97 + n % 26) s; n = int(n / 26) } while (n > 0)
  return s
}
BEGIN {
  print "name: Generated step"
  print "sign: generated-step"
  print "description: |"
  print "  A descriptor generated to measure how long reading and checking takes."
  print "image: steps/generated:1.0"
  print "certificates:"
  print "  - scope: org"
  print "    type: git"
  print "    certificate: main-key"
  print "items:"
  for (i = 0; i < count; i++) {
    name = "param_" letters(i)
    if (i % 4 == 3) {
      printf "  - label: Targets of group %d\n", i
      printf "    name: %s\n", name
      print  "    type: addable_group"
      print  "    add_button:"
      printf "      label: Add a target to group %d\n", i
      print  "    template:"
      print  "      target: {type: input, label: Target}"
    } else {
      printf "  - label: \"Parameter number %d\"\n", i
      printf "    name: %s\n", name
      print  "    type: input"
      printf "    value: default-%d\n", i
      print  "    rules:"
      print  "      - {required: yes, trim: off}"
    }
  }
}'
