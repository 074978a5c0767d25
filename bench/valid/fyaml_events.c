/* The floor for reading a descriptor with the tool's parser: libfyaml's bare
   event parse of a file, with no tree and no decoding. Prints the number of
   events. */
#include <libfyaml.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  struct fy_parse_cfg config = {.flags = FYPCF_QUIET};
  struct fy_parser* parser = fy_parser_create(&config);
  if (!parser || fy_parser_set_input_file(parser, argv[1]) != 0) {
    fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  unsigned long events = 0;
  struct fy_event* event;
  while ((event = fy_parser_parse(parser)) != NULL) {
    fy_parser_event_free(parser, event);
    ++events;
  }
  if (fy_parser_get_stream_error(parser)) return 1; /* libfyaml has printed why */
  fy_parser_destroy(parser);
  printf("%lu\n", events);
  return 0;
}
