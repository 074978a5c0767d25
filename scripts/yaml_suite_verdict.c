/* libyaml's verdict on one YAML text read from standard input, for
   yaml_suite_fixture.mjs. Exit status 0 when its parser reads every event of
   the stream, and the events are printed one a line in the YAML test suite's
   event notation (+STR, +DOC ---, +MAP {}, =VAL &a <tag> :text, =ALI *a...);
   exit status 1 when it refuses the text. */
#include <stdio.h>
#include <stdlib.h>
#include <yaml.h>

/* Writes the optional middle of an event line, the anchor before the tag, each with its own
   leading space, so that an event with neither adds nothing to its line. */
static void print_properties(const yaml_char_t *anchor, const yaml_char_t *tag) {
  if (anchor) printf(" &%s", (const char *)anchor);
  if (tag) printf(" <%s>", (const char *)tag);
}

/* Walks the value by its length rather than to a terminator, because a scalar may hold NUL bytes.
   The escapes keep a value of several lines on one line of output. */
static void print_scalar(const yaml_event_t *event) {
  static const char styles[] = {[YAML_PLAIN_SCALAR_STYLE] = ':', [YAML_SINGLE_QUOTED_SCALAR_STYLE] = '\'',
                                [YAML_DOUBLE_QUOTED_SCALAR_STYLE] = '"', [YAML_LITERAL_SCALAR_STYLE] = '|',
                                [YAML_FOLDED_SCALAR_STYLE] = '>'};
  printf("=VAL");
  print_properties(event->data.scalar.anchor, event->data.scalar.tag);
  /* No initializer names the "any" style, so its slot 0 holds zero; that style, like one past the
     end of the table, prints as a plain colon. */
  printf(" %c", event->data.scalar.style < sizeof styles && styles[event->data.scalar.style]
                    ? styles[event->data.scalar.style] : ':');
  for (size_t i = 0; i < event->data.scalar.length; ++i) {
    unsigned char c = event->data.scalar.value[i];
    switch (c) {
      case '\\': printf("\\\\"); break;
      case '\0': printf("\\0"); break;
      case '\b': printf("\\b"); break;
      case '\t': printf("\\t"); break;
      case '\n': printf("\\n"); break;
      case '\r': printf("\\r"); break;
      default: putchar(c);
    }
  }
  putchar('\n');
}

static void print_event(const yaml_event_t *event) {
  switch (event->type) {
    case YAML_STREAM_START_EVENT: puts("+STR"); break;
    case YAML_STREAM_END_EVENT: puts("-STR"); break;
    case YAML_DOCUMENT_START_EVENT: puts(event->data.document_start.implicit ? "+DOC" : "+DOC ---"); break;
    case YAML_DOCUMENT_END_EVENT: puts(event->data.document_end.implicit ? "-DOC" : "-DOC ..."); break;
    case YAML_MAPPING_START_EVENT:
      printf(event->data.mapping_start.style == YAML_FLOW_MAPPING_STYLE ? "+MAP {}" : "+MAP");
      print_properties(event->data.mapping_start.anchor, event->data.mapping_start.tag);
      putchar('\n');
      break;
    case YAML_MAPPING_END_EVENT: puts("-MAP"); break;
    case YAML_SEQUENCE_START_EVENT:
      printf(event->data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE ? "+SEQ []" : "+SEQ");
      print_properties(event->data.sequence_start.anchor, event->data.sequence_start.tag);
      putchar('\n');
      break;
    case YAML_SEQUENCE_END_EVENT: puts("-SEQ"); break;
    case YAML_SCALAR_EVENT: print_scalar(event); break;
    case YAML_ALIAS_EVENT: printf("=ALI *%s\n", (const char *)event->data.alias.anchor); break;
    default: break;
  }
}

int main(void) {
  size_t size = 0, capacity = 1 << 16;
  unsigned char *text = malloc(capacity);
  size_t got;
  while (text && (got = fread(text + size, 1, capacity - size, stdin)) > 0) {
    size += got;
    /* Doubling keeps room for the next read: after 65536 bytes the buffer grows to 131072. In a
       full buffer fread would be asked for 0 bytes, and its 0 would pass for the end of the input. */
    if (size == capacity) text = realloc(text, capacity *= 2);
  }
  /* Status 2 means that no verdict was reached, for want of memory or of a parser, as distinct
     from the 1 of a refusal. */
  if (!text) return 2;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return 2;
  /* The parser reads from this buffer without copying it, so text is freed only after the parser
     is deleted. */
  yaml_parser_set_input_string(&parser, text, size);
  int accepted = 0;
  for (;;) {
    yaml_event_t event;
    /* The events before an error are already printed by now, so only the exit status tells whether
       the text was accepted. */
    if (!yaml_parser_parse(&parser, &event)) break;
    print_event(&event);
    /* Taken before the delete, which clears the event. */
    int end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) {
      accepted = 1;
      break;
    }
  }
  yaml_parser_delete(&parser);
  free(text);
  return accepted ? 0 : 1;
}
