// SPDX-License-Identifier: GPL-2.0-or-later
/* The peer of start-up on a large registry: reads a machine description with libxml2's stream
 * reader (xmlReaderForFile), visiting every node, and builds nothing from it.
 *   stream-read FILE */
#include <libxml/xmlreader.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: stream-read FILE\n");
        return 2;
    }
    xmlTextReaderPtr reader = xmlReaderForFile(argv[1], NULL, XML_PARSE_NONET);
    if (reader == NULL) return 1;
    long nodes = 0;
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) nodes++;
    xmlFreeTextReader(reader);
    if (status != 0) return 1;
    printf("%ld nodes\n", nodes);
    return 0;
}
