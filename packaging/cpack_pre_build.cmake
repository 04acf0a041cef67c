# Run by cpack on the staged install, before it packs it: the folders that cpack made get the
# usual mode whatever the umask, as the files have theirs from the install rules.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
