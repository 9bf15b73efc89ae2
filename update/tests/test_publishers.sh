# Test code-signing identities, made with openssl in the current folder:
# a test root "Ostrel Test Root" (ca.pem, ca.key, ca.der) and, per call of
# make_test_publisher NAME, a code-signing certificate NAME.pem with its key
# NAME.key issued by that root (subject "/CN=Ostrel Test NAME").
# Sourced by the update scenarios under Wine (sh and bash).

make_test_root() {
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n' > leaf.ext
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Ostrel Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null &&
    openssl x509 -in ca.pem -outform DER -out ca.der
}

make_test_publisher() {  # make_test_publisher NAME (after make_test_root)
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Ostrel Test $1" 2>/dev/null &&
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
      -extfile leaf.ext 2>/dev/null
}
