#!/usr/bin/env bash
# Seeds for reg_file_fuzz and reg_import_fuzz: registry files of every
# value type, a deleted key, a continued hex line and a UTF-16 file, as the
# registry editor exports them; files to import that name two roots and
# keys without values, in UTF-8 and in UTF-16LE with its byte-order mark.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTDIR}
mkdir -p "$out"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Zarnix\\Settings]\r\n"Tips"=dword:ffffffff\r\n"SSD"="C:\\\\"\r\n@="default"\r\n"PagingIn"=hex(7):43,00,3a,00,00,00,00,00\r\n"Bytes"=hex:00,7f,80,\\\r\n  ff\r\n"Expand"=hex(2):25,00,00,00\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n' > "$out/settings.reg"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n"x"=""\n"q \\"quoted\\""="a\\\\b"\n' > "$out/regedit4.reg"
printf '\xff\xfe' > "$out/utf16.reg"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"V"=dword:00000001\r\n' | iconv -f UTF-8 -t UTF-16LE >> "$out/utf16.reg"
import='Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Imported]\r\n@="d"\r\n"N"=dword:0000002a\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Imported\\Empty]\r\n\r\n[HKEY_CURRENT_USER\\Software\\Imported]\r\n"Name \\"x\\""="caf\xc3\xa9 \xe2\x82\xac"\r\n"L"=hex(7):61,00,00,00,00,00\r\n'
printf "$import" > "$out/import-two-roots.reg"
{ printf '\xff\xfe'; printf "$import" | iconv -f UTF-8 -t UTF-16LE; } > "$out/import-two-roots-utf16.reg"
