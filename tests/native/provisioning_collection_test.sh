#!/usr/bin/env bash
# The provisioning collection as a plant's Ansible engineers meet it:
# ansible-doc shows the module with its options, examples and return
# values; ansible-galaxy builds and installs the collection, and the
# installed module is the one a playbook finds; Debian's ansible-lint passes
# with its production profile on the collection and the playbooks.
#   provisioning_collection_test.sh <repository root>
set -euo pipefail
root=$1
script=provisioning_collection_test.sh
fail() { echo "$script: $*" >&2; exit 1; }
collection=$root/provisioning/collections/ansible_collections/kv7700/controller
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_HOME=$work/home

# The documentation from the tree, as the playbooks find the collection.
doc=$(ANSIBLE_COLLECTIONS_PATH=$root/provisioning/collections ansible-doc kv7700.controller.service 2>&1) ||
  fail "ansible-doc: $doc"
for part in 'OPTIONS (= is mandatory):' '= verb' '- card' 'EXAMPLES:' 'RETURN VALUES:' '- run'; do
  grep -qF -- "$part" <<<"$doc" || fail "ansible-doc shows no '$part': $doc"
done

# Built and installed elsewhere, the installed copy is the one documented.
(cd "$work" && ansible-galaxy collection build "$collection" >build.txt 2>&1) || fail "build: $(cat "$work/build.txt")"
ansible-galaxy collection install -p "$work/installed" "$work"/kv7700-controller-*.tar.gz >"$work/install.txt" 2>&1 ||
  fail "install: $(cat "$work/install.txt")"
installed=$(ANSIBLE_COLLECTIONS_PATH=$work/installed ansible-doc --list kv7700.controller 2>&1)
grep -q '^kv7700\.controller\.service ' <<<"$installed" || fail "the installed collection lists no module: $installed"

# The lint, from the folder a plant would run it in.
(cd "$root/provisioning" && ansible-lint --offline --profile production --nocolor -q) >"$work/lint.txt" 2>&1 ||
  fail "ansible-lint: $(cat "$work/lint.txt")"
echo "$script: passed"
