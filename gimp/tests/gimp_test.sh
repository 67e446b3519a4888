#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GIMP plug-in in GIMP itself: gimp-console in batch mode runs Script-Fu
# that calls the plug-in's procedures, with a HOME and a GIMP folder of its
# own whose gimprc adds the build's plug-in folder.
#   load:   every sample, every shared test file that gives a picture and
#           random textures, loaded through GIMP and exported by GIMP's own
#           PNG plug-in: the pixels of `dhtex convert --alpha` (and of the
#           expected pictures); a texture without the .tex name opens by its
#           signature; the preview procedure gives the same picture.
#   export: open and export unedited gives the original byte for byte where
#           it is complete (what `dhtex encode --like` gives where it is cut
#           short or has bytes past its data); a red rectangle in one corner
#           changes only the blocks or raw pixels it touches and gives what
#           `encode --like` gives for the same edited picture; through an XCF
#           file and back the export is still the same.
#   errors: every refusal is an error with its message, and nothing is
#           written: a new image, a resized one, a damaged original, files
#           that are not textures, too short or too large; files cut short at
#           every interesting length load and export as the command line does.
#   install: `cmake --install` into a prefix of its own puts the plug-in where
#           GIMP looks, and a GIMP that looks there opens a texture with it.
#   gimp_test.sh TABLE GIMP_CONSOLE PLUG_IN_DIR DHTEX SAME_PICTURE WRITE_RANDOM SOURCE_DIR WORK
set -uo pipefail
table=$1 gimp=$2 plug_in_dir=$3 dhtex=$4 same_picture=$5 write_random=$6 source=$7 work=$8
if ! command -v "$gimp" >/dev/null; then
  echo "SKIP: $gimp is missing (bash scripts/setup.sh installs GIMP)"
  exit 77
fi
samples=$source/samples data=$source/tests/data
rm -rf "$work" && mkdir -p "$work/home" "$work/gimp" "$work/out"
# GIMP's own plug-ins (PNG, XCF, Script-Fu) and this build's.
echo "(plug-in-path \"\${gimp_dir}/plug-ins:\${gimp_plug_in_dir}/plug-ins:$plug_in_dir\")" >"$work/gimp/gimprc"
gimp_batch_prefix=()
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# gimp_batch LOG SCHEME...: runs each Scheme expression as a batch command of
# one GIMP, output in LOG; answers GIMP's exit status.
gimp_batch() {
  local log=$1
  shift
  local commands=()
  for expression in "$@"; do commands+=(-b "$expression"); done
  HOME=$work/home GIMP2_DIRECTORY=$work/gimp timeout -k 10 240 "${gimp_batch_prefix[@]}" "$gimp" -i -d -f "${commands[@]}" -b '(gimp-quit 0)' \
    >"$log" 2>&1 </dev/null
}

# Scheme: loads FILE with the plug-in's procedure into `image` and `layer`,
# then runs BODY.
with_texture() { echo "(let* ((image (car (file-dhtex-load 1 \"$1\" \"$1\"))) (layer (car (gimp-image-get-active-layer image)))) $2)"; }
# Scheme: exports `layer` (or the drawable named second) as PNG with GIMP's
# plug-in, colours under transparent pixels kept.
png_export() { echo "(file-png-save2 1 image ${2:-layer} \"$1\" \"$1\" 0 9 0 0 0 0 0 0 1)"; }
tex_export() { echo "(file-dhtex-save 1 image layer \"$1\" \"$1\")"; }
# info FILE FIELD: one field of `dhtex info --json`.
info() { "$dhtex" info --json "$1" | jq -r ".$2"; }

# The files that give a picture: the samples, the shared test files the
# manifest says give one (whole or cut short), and random textures.
pictures() {
  ls "$samples"/*.tex
  awk -F'\t' -v dir="$data" '$2 == "picture" || $2 == "cut-short" { print dir "/" $1 }' "$data/manifest.tsv"
  # (Those of 0 pixels give no picture: the manifest's refused files cover them.)
  mkdir -p "$work/random" && "$write_random" "$work/random" 24 20270103
  for file in "$work/random"/*.tex; do
    [ "$(info "$file" width)" -eq 0 ] || [ "$(info "$file" height)" -eq 0 ] || echo "$file"
  done
}

case $table in
  load)
    mapfile -t files < <(pictures)
    expressions=()
    for i in "${!files[@]}"; do
      expressions+=("$(with_texture "${files[i]}" "$(png_export "$work/out/$i.png")")")
    done
    # By its signature, whatever the name; and the Open dialog's preview.
    cp "$samples/ring-dxt3.tex" "$work/texture-without-extension"
    expressions+=("(let* ((image (car (gimp-file-load 1 \"$work/texture-without-extension\" \"x\")))
                          (layer (car (gimp-image-get-active-layer image)))) $(png_export "$work/out/by-signature.png"))"
                  "(let* ((result (file-dhtex-load-thumb \"$samples/odd-37x23-dxt3.tex\" 128)) (image (car result))
                          (layer (car (gimp-image-get-active-layer image))))
                     (gimp-message (string-append \"preview size \" (number->string (cadr result)) \" x \"
                                                  (number->string (caddr result))))
                     $(png_export "$work/out/thumbnail.png"))"
                  "$(with_texture "$samples/ring-bgr.tex" "(gimp-message (caddr (car (gimp-image-get-parasite image \"gimp-comment\"))))")")
    gimp_batch "$work/load.log" "${expressions[@]}" || fail "GIMP exits $? ($work/load.log)"
    for i in "${!files[@]}"; do
      file=${files[i]} name=$(basename "${files[i]}" .tex)
      "$dhtex" convert --alpha "$file" -o "$work/out/$i-cli.png" || { fail "dhtex convert --alpha $file"; continue; }
      [ -f "$work/out/$i.png" ] || { fail "GIMP did not load $file"; continue; }
      "$same_picture" "$work/out/$i.png" "$work/out/$i-cli.png" >/dev/null || fail "$file in GIMP: $("$same_picture" "$work/out/$i.png" "$work/out/$i-cli.png")"
      if [ "$(dirname "$file")" = "$data" ]; then
        "$same_picture" "$work/out/$i.png" "$data/expected/$name-alpha.png" >/dev/null ||
          fail "$file in GIMP is not its expected picture"
      fi
    done
    "$dhtex" convert --alpha "$samples/ring-dxt3.tex" -o "$work/out/ring-dxt3-cli.png"
    "$same_picture" "$work/out/by-signature.png" "$work/out/ring-dxt3-cli.png" >/dev/null ||
      fail "a texture without the .tex name does not open by its signature"
    "$dhtex" convert --alpha "$samples/odd-37x23-dxt3.tex" -o "$work/out/odd-cli.png"
    "$same_picture" "$work/out/thumbnail.png" "$work/out/odd-cli.png" >/dev/null || fail "the preview is not the picture"
    grep -q "preview size 37 x 23" "$work/load.log" || fail "the preview does not tell the texture's size"
    grep -q "Talvor texture: raw, 3 bytes a pixel (blue, green, red), 80 x 56 pixels, FormatWord 0x00003481; 13440 of 13440 bytes" \
      "$work/load.log" || fail "the comment does not name the kind, layout, size and FormatWord: $(grep 'Talvor texture' "$work/load.log")"
    [ $failures -eq 0 ] && echo "${#files[@]} textures load in GIMP as dhtex convert --alpha gives them"
    ;;

  export)
    mapfile -t files < <(pictures)
    expressions=()
    for i in "${!files[@]}"; do
      out=$work/out/$i
      # Unedited; through an XCF file and back; a red 5 x 3 rectangle at the
      # top-left corner.
      expressions+=("$(with_texture "${files[i]}" "$(tex_export "$out.tex")
                         (gimp-xcf-save 0 image layer \"$out.xcf\" \"$out.xcf\") (gimp-image-delete image)")"
                    "(let* ((image (car (gimp-xcf-load 0 \"$out.xcf\" \"$out.xcf\")))
                            (layer (car (gimp-image-get-active-layer image)))) $(tex_export "$out-xcf.tex"))"
                    "$(with_texture "${files[i]}" "(gimp-context-set-foreground '(255 0 0))
                         (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 0 0 5 3)
                         (gimp-drawable-edit-fill layer FILL-FOREGROUND) (gimp-selection-none image)
                         $(tex_export "$out-edited.tex") $(png_export "$out-edited.png")")")
    done
    # GIMP's own choice of exporter for a .tex name, as File > Overwrite makes it.
    expressions+=("$(with_texture "$samples/ring-555.tex" "(gimp-file-save 1 image layer \"$work/out/by-name.tex\" \"by-name.tex\")")")
    # Over an existing file (its permission bits stay) and through a symlink
    # (the link stays, its target is replaced).
    head -c 500 "$samples/ring-dxt1.tex" >"$work/out/existing.tex" && chmod 640 "$work/out/existing.tex"
    head -c 500 "$samples/ring-dxt1.tex" >"$work/out/target.tex" && ln -s target.tex "$work/out/link.tex"
    expressions+=("$(with_texture "$samples/ring-dxt1.tex" "$(tex_export "$work/out/existing.tex") $(tex_export "$work/out/link.tex")")")
    gimp_batch "$work/export.log" "${expressions[@]}" || fail "GIMP exits $? ($work/export.log)"
    cmp -s "$work/out/existing.tex" "$samples/ring-dxt1.tex" || fail "an export over an existing file did not replace it"
    [ "$(stat -c %a "$work/out/existing.tex")" = 640 ] || fail "an export over a file of mode 640 left mode $(stat -c %a "$work/out/existing.tex")"
    [ -L "$work/out/link.tex" ] && cmp -s "$work/out/target.tex" "$samples/ring-dxt1.tex" ||
      fail "an export through a symlink did not keep the link and replace its target"
    cmp -s "$work/out/by-name.tex" "$samples/ring-555.tex" || fail "gimp-file-save to a .tex name does not export the texture"
    for i in "${!files[@]}"; do
      file=${files[i]} out=$work/out/$i
      [ -f "$out.tex" ] && [ -f "$out-edited.tex" ] && [ -f "$out-edited.png" ] || { fail "GIMP did not export $file"; continue; }
      "$dhtex" convert --alpha "$file" -o "$out-cli.png" && "$dhtex" encode "$out-cli.png" --like "$file" -o "$out-like.tex" ||
        { fail "dhtex on $file"; continue; }
      cmp -s "$out.tex" "$out-like.tex" || fail "$file exported unedited is not what dhtex encode --like gives"
      if [ "$(info "$file" complete)" = true ]; then
        # Byte for byte, up to what the original holds past its data.
        [ "$(stat -c %s "$out.tex")" -le "$(stat -c %s "$file")" ] && cmp -s -n "$(stat -c %s "$out.tex")" "$out.tex" "$file" ||
          fail "$file is complete, but exported unedited it is not the original"
      fi
      cmp -s "$out-xcf.tex" "$out.tex" || fail "$file through an XCF file exports otherwise"
      "$dhtex" encode "$out-edited.png" --like "$file" -o "$out-edited-like.tex" 2>/dev/null || { fail "dhtex encode on the edit of $file"; continue; }
      cmp -s "$out-edited.tex" "$out-edited-like.tex" || fail "$file edited: GIMP's export is not what dhtex encode --like gives"
      # Only the units under the rectangle may differ, and one of them must.
      kind=$(info "$file" kind) width=$(info "$file" width) height=$(info "$file" height)
      case $kind in
        block-colour) offset=196 unit=8 ;;
        block-alpha) offset=196 unit=16 ;;
        raw*) offset=86 unit=${kind#raw} ;;
      esac
      changed=$(cmp -l "$out.tex" "$out-edited.tex" | awk '{ print $1 - 1 }')
      [ -n "$changed" ] || fail "$file: the red rectangle changed nothing"
      for byte in $changed; do
        if [[ $kind == block-* ]]; then
          # The rectangle lies in the first row of blocks, in its first two.
          allowed=$(((byte - offset) / unit < (width >= 5 ? 2 : 1)))
        else
          # Raw pixels are stored bottom row first: the picture's top three
          # rows are the data's last.
          pixel=$(((byte - offset) / unit))
          allowed=$((pixel % width < 5 && pixel / width >= height - 3))
        fi
        if [ "$byte" -lt "$offset" ] || [ "$allowed" -eq 0 ]; then
          fail "$file ($kind, $width x $height): the red rectangle changed byte $byte"
          break
        fi
      done
    done
    # A texture without alpha, cut short: its missing pixels are transparent.
    for i in "${!files[@]}"; do
      [ "${files[i]}" = "$samples/cut-short-bgr.tex" ] || continue
      grep -qF "The picture has alpha below 255, but '$work/out/$i.tex' holds 3-byte pixels (blue, green, red), which keep no alpha: it was dropped" \
        "$work/export.log" || fail "the export of ${files[i]} does not say that alpha was dropped"
    done
    # File > Export (interactive, so it needs a display): the visible layers
    # merged, as GIMP's other exporters do; a hidden layer does not count.
    if command -v xvfb-run >/dev/null; then
      sample=$samples/ring-dxt3.tex out=$work/out/layers
      gimp_batch_prefix=(xvfb-run -a)
      gimp_batch "$work/layers.log" "$(with_texture "$sample" "
        (let* ((top (car (gimp-layer-new image 64 64 RGBA-IMAGE \"top\" 100 LAYER-MODE-NORMAL)))
               (hidden (car (gimp-layer-new image 64 64 RGBA-IMAGE \"hidden\" 100 LAYER-MODE-NORMAL))))
          (gimp-image-insert-layer image hidden 0 0) (gimp-drawable-fill hidden FILL-WHITE)
          (gimp-item-set-visible hidden FALSE)
          (gimp-image-insert-layer image top 0 0) (gimp-context-set-foreground '(0 0 255))
          (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 58 60 6 4)
          (gimp-drawable-edit-fill top FILL-FOREGROUND) (gimp-selection-none image)
          (file-dhtex-save RUN-INTERACTIVE image layer \"$out.tex\" \"$out.tex\")
          (let* ((merged (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE)))) $(png_export "$out.png" merged)))")" ||
        fail "GIMP exits $? ($work/layers.log)"
      gimp_batch_prefix=()
      "$dhtex" encode "$out.png" --like "$sample" -o "$out-like.tex" && cmp -s "$out.tex" "$out-like.tex" ||
        fail "File > Export of a picture in three layers is not dhtex encode --like of its visible layers merged"
      cmp -s "$out.tex" "$sample" && fail "File > Export of a picture in three layers left out the visible top layer"
    else
      echo "note: xvfb-run is missing, File > Export of layers is not tested"
    fi
    [ $failures -eq 0 ] && echo "${#files[@]} textures export from GIMP as dhtex encode --like gives them, edited or not"
    ;;

  errors)
    sample=$samples/ring-dxt1.tex
    # refused CASE MESSAGE SCHEME: the batch fails with MESSAGE, and the
    # output folder holds nothing new.
    refused() {
      local name=$1 message=$2 scheme=$3
      gimp_batch "$work/$name.log" "$scheme"
      if ! grep -q "execution error" "$work/$name.log"; then
        fail "$name: not an error"
      elif ! grep -qF -- "$message" "$work/$name.log"; then
        fail "$name: the error does not say '$message': $(grep -i error "$work/$name.log" | head -3)"
      fi
    }
    new_image="(let* ((image (car (gimp-image-new 64 64 RGB)))
                      (layer (car (gimp-layer-new image 64 64 RGBA-IMAGE \"new\" 100 LAYER-MODE-NORMAL))))
                 (gimp-image-insert-layer image layer 0 0) $(tex_export "$work/out/new.tex"))"
    refused new-image "export needs the texture this picture came from: open the texture and paste your picture into it" "$new_image"
    # A resized picture, over an existing file that must stay as it was.
    cp "$samples/ring-dxt3.tex" "$work/out/kept.tex"
    refused resized "the picture is 32 x 20, the texture it came from is 96 x 64: a texture keeps its size" \
      "$(with_texture "$sample" "(gimp-image-scale image 32 20) $(tex_export "$work/out/kept.tex")")"
    cmp -s "$work/out/kept.tex" "$samples/ring-dxt3.tex" || fail "a refused export changed the file it was to replace"
    refused damaged-original "the texture it came from: too short for a texture" \
      "$(with_texture "$sample" "(gimp-image-attach-parasite image '(\"dhtex-original\" 1 \"Talvor\"))
                                 $(tex_export "$work/out/damaged.tex")")"
    refused no-folder "Could not export '$work/out/missing/x.tex'" "$(with_texture "$sample" "$(tex_export "$work/out/missing/x.tex")")"
    # Every refused shared test file, by its own procedure and through GIMP's
    # choice of loader.
    while IFS=$'\t' read -r file state reason; do
      [ "$state" = refused ] || continue
      case $reason in
        too-short) message="is too short for a texture" ;;
        no-signature) message="no \"Talvor Texture file\" signature" ;;
        size-over-limit) message="over the limit of 2000 x 2000" ;;
        no-pixels) message="there is no picture" ;;
      esac
      refused "load-$file" "$message" "(file-dhtex-load 1 \"$data/$file\" \"$data/$file\")"
      refused "open-$file" "$message" "(gimp-file-load 1 \"$data/$file\" \"$data/$file\")"
    done < <(grep -v '^#' "$data/manifest.tsv")
    # Cut short at every interesting length: too short for a header, then
    # the header alone, mid-block or mid-pixel, and most of the data.
    for original in "$samples/ring-dxt3.tex" "$samples/ring-bgr.tex" "$samples/ring-555.tex"; do
      for length in 0 18 19 95 96 150 196 203 1001 4000; do
        cut=$work/out/$(basename "$original" .tex)-$length.tex
        head -c "$length" "$original" >"$cut"
        if [ "$length" -lt 96 ]; then
          refused "cut-$length" "is too short for a texture: $length bytes, a texture has at least 96" \
            "(file-dhtex-load 1 \"$cut\" \"$cut\")"
          continue
        fi
        gimp_batch "$work/cut.log" "$(with_texture "$cut" "$(png_export "$cut.png") $(tex_export "$cut.out.tex")")" ||
          fail "GIMP exits $? on $cut"
        "$dhtex" convert --alpha "$cut" -o "$cut.cli.png" 2>/dev/null && "$dhtex" encode "$cut.cli.png" --like "$cut" -o "$cut.like.tex" 2>/dev/null
        "$same_picture" "$cut.png" "$cut.cli.png" >/dev/null || fail "$cut in GIMP is not what dhtex convert --alpha gives"
        cmp -s "$cut.out.tex" "$cut.like.tex" || fail "$cut exported is not what dhtex encode --like gives"
      done
    done
    # No refusal left a file or a temporary one behind.
    for left in new.tex damaged.tex missing; do
      [ ! -e "$work/out/$left" ] || fail "a refused export left $left"
    done
    temporary=$(ls -A "$work/out" | grep '^\.dhtex-')
    [ -z "$temporary" ] || fail "an export left the temporary file $temporary"
    [ $failures -eq 0 ] && echo "every refusal is a GIMP error with its reason, and writes nothing"
    ;;
  install)
    # `cmake --install` into a prefix of its own puts the plug-in where GIMP
    # looks under that prefix; a GIMP that looks there opens a texture.
    : "${DHTEX_BUILD_DIR:?}" "${DHTEX_GIMP_PLUG_IN_SUBDIR:?}"
    prefix=$work/prefix installed=$work/prefix/$DHTEX_GIMP_PLUG_IN_SUBDIR/file-dhtex
    "${DHTEX_CMAKE:-cmake}" --install "$DHTEX_BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
      fail "cmake --install exits $? ($work/install.log)"
    [ -x "$installed" ] || fail "the install holds no plug-in at $installed"
    echo "(plug-in-path \"\${gimp_dir}/plug-ins:\${gimp_plug_in_dir}/plug-ins:$(dirname "$installed")\")" >"$work/gimp/gimprc"
    gimp_batch "$work/installed.log" "$(with_texture "$samples/ring-bgra.tex" "$(png_export "$work/out/installed.png")")" ||
      fail "GIMP exits $? ($work/installed.log)"
    "$dhtex" convert --alpha "$samples/ring-bgra.tex" -o "$work/out/cli.png"
    "$same_picture" "$work/out/installed.png" "$work/out/cli.png" >/dev/null || fail "the installed plug-in does not open a texture"
    [ $failures -eq 0 ] && echo "cmake --install puts file-dhtex into $DHTEX_GIMP_PLUG_IN_SUBDIR, and GIMP opens textures with it"
    ;;
  *)
    echo "usage: gimp_test.sh load|export|errors|install ..." >&2
    exit 2
    ;;
esac
[ $failures -eq 0 ]
