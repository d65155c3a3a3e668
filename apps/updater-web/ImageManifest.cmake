# Writes the site's image manifest: for each image <id>.bin of IMAGE_DIR (IDS, a list), its length,
# version tag (the four characters 32 bytes before its end) and SHA-256, as JSON in OUTPUT. The page
# checks every image it fetches against it before the program may use it.
#   cmake -DIMAGE_DIR=... -DIDS=142;143 -DOUTPUT=.../manifest.json -P ImageManifest.cmake
set(entries)
foreach(id IN LISTS IDS)
  set(image ${IMAGE_DIR}/${id}.bin)
  file(SIZE ${image} size)
  math(EXPR tag_offset "${size} - 32")
  file(READ ${image} tag OFFSET ${tag_offset} LIMIT 4)
  file(SHA256 ${image} digest)
  list(APPEND entries
       "    {\"id\": ${id}, \"file\": \"${id}.bin\", \"size\": ${size}, \"tag\": \"${tag}\", \"sha256\": \"${digest}\"}")
endforeach()
list(JOIN entries ",\n" body)
file(WRITE ${OUTPUT} "{\n  \"images\": [\n${body}\n  ]\n}\n")
