#!/usr/bin/env python3
"""Checks the Group Policy template pair: both files parse, every string and
presentation the ADMX refers to is defined in the ADML, and the settings are
the registry values the programs read (settings/policy.h)."""
import re
import sys
import xml.etree.ElementTree as ET

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
admx_path, adml_path, header_path = sys.argv[1:4]
admx = ET.parse(admx_path).getroot()
adml = ET.parse(adml_path).getroot()
failures = []

strings = {s.get("id") for s in adml.iterfind(".//p:stringTable/p:string", NS)}
presentations = {p.get("id"): p for p in adml.iterfind(".//p:presentationTable/p:presentation", NS)}
for element in admx.iter():
    for value in element.attrib.values():
        for kind, name in re.findall(r"\$\((string|presentation)\.([^)]+)\)", value):
            if kind == "string" and name not in strings:
                failures.append(f"string {name} is not in the ADML")
            if kind == "presentation" and name not in presentations:
                failures.append(f"presentation {name} is not in the ADML")

# Every element with an id has a control in its policy's presentation.
for policy in admx.iterfind(".//p:policy", NS):
    ref = re.match(r"\$\(presentation\.([^)]+)\)", policy.get("presentation", ""))
    controls = set()
    if ref and ref.group(1) in presentations:
        controls = {c.get("refId") for c in presentations[ref.group(1)]}
    for element in policy.iterfind("p:elements/*", NS):
        if element.get("id") not in controls:
            failures.append(f"{policy.get('name')}: element {element.get('id')} has no control")

# The value names the programs read, under the key they read.
header = open(header_path, encoding="utf-8").read()
read_names = set(re.findall(r'constexpr char16_t k\w+Value\[\] = u"(\w+)"', header))
written = set()
for policy in admx.iterfind(".//p:policy", NS):
    if policy.get("key") != r"Software\Policies\Ostrel" or policy.get("class") != "Machine":
        failures.append(f"{policy.get('name')}: not a machine setting under Software\\Policies\\Ostrel")
    if policy.get("valueName"):
        written.add(policy.get("valueName"))
    for element in policy.iterfind("p:elements/*", NS):
        written.add(element.get("valueName"))
if read_names != written:
    failures.append(f"the programs read {sorted(read_names)}, the template writes {sorted(written)}")

for failure in failures:
    print("FAIL:", failure)
print(f"checked {len(admx.findall('.//p:policy', NS))} settings")
sys.exit(1 if failures else 0)
