# The sign-in commands, the start-up sign-in and the signed-out watch.
target_link_libraries(shell_app PUBLIC signin_shell)
