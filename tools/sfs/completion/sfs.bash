# SPDX-License-Identifier: MIT
# bash completion for sfs(1): commands, options, level names, modes and formats, pass-phrase
# sources (pass:, env:NAME, file:PATH), the names inside a container for get, rm, mv and test, and folders
# for mount points.
# Installed as share/bash-completion/completions/sfs; bash-completion loads it on first use.

# The paths inside container $1, one per line; $2 is the --pass argument or empty. Never asks for
# a password (no terminal on standard input), never waits for a lock and gives up after two
# seconds.
_sfs_container_names() {
  [[ -f $1 ]] || return
  local args=(ls "$1" --wait 0)
  [[ -n $2 ]] && args+=(--pass "$2")
  timeout 2 "${words[0]}" "${args[@]}" </dev/null 2>/dev/null
}

# Candidates for the argument of --pass / --file-pass.
_sfs_pass_sources() {
  case $cur in
    env:*) COMPREPLY=($(compgen -P env: -e -- "${cur#env:}")) ;;
    file:*) COMPREPLY=($(compgen -P file: -f -- "${cur#file:}")) ;;
    pass:*) COMPREPLY=() ;;
    *)
      COMPREPLY=($(compgen -W 'pass: env: file:' -- "$cur"))
      compopt -o nospace
      ;;
  esac
  __ltrim_colon_completions "$cur"
}

_sfs() {
  local cur prev words cword split
  _init_completion -s -n : || return

  local commands='add check cipher compact compress create decompress digest extract format get info ls mount mv put random rm test unmount'
  local levels='sfsNone zlibFastest zlibNormal zlibMax bzipFastest bzipNormal bzipMax ppmFastest ppmNormal ppmMax'
  # Options that take a value in the next word (or after "=").
  local valued='--format --pass --file-pass --level --page-size --part-size --size --mode --key --iv --bits --seed --wait --threads --to -C --commit --exclude --exclude-from -T --strip-components'

  local i cmd='' cmdpos=0
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} != -* ]]; then
      cmd=${words[i]}
      cmdpos=$i
      break
    fi
  done
  if [[ -z $cmd ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi

  case $prev in
    --level)
      COMPREPLY=($(compgen -W "$levels" -- "$cur"))
      return
      ;;
    --mode)
      COMPREPLY=($(compgen -W 'cts cbc cfb ofb ecb ctsmac cbcmac cfbmac' -- "$cur"))
      return
      ;;
    --pass | --file-pass)
      _sfs_pass_sources
      return
      ;;
    --page-size)
      COMPREPLY=($(compgen -W '1024 2048 4096 8192 16384 32768 65536' -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W '1 2' -- "$cur"))
      return
      ;;
    -C)
      _filedir -d
      return
      ;;
    --exclude-from | -T)
      _filedir
      return
      ;;
    --part-size | --size | --key | --iv | --bits | --seed | --wait | --threads | --to | --commit | --exclude | --strip-components)
      return
      ;;
  esac
  $split && return

  local opts
  case $cmd in
    create) opts='--format --pass --level --page-size --part-size --wait' ;;
    put) opts='--level --threads --file-pass --pass --wait' ;;
    get) opts='--threads --pass --file-pass --wait' ;;
    add) opts='--format --to --exclude --exclude-from -T -v -q --dereference --update --delete --level --threads --file-pass --pass --wait' ;;
    extract) opts='-C --literal --exclude --exclude-from -T -v -q --strip-components --force --sync --keep-going --threads --pass --file-pass --wait' ;;
    mount) opts='--pass --file-pass --read-only --level --foreground --commit --wait' ;;
    unmount) opts='--wait' ;;
    ls) opts='--literal -l --json --pass --wait' ;;
    rm) opts='-r --literal --pass --wait' ;;
    mv) opts='--pass --wait' ;;
    test) opts='--literal --threads --pass --file-pass --wait' ;;
    check) opts='--threads --pass --wait' ;;
    info) opts='--wait' ;;
    compact) opts='--pass --wait' ;;
    decompress) opts='--size' ;;
    cipher) opts='--mode --pass --key --iv' ;;
    random) opts='--size --bits --seed' ;;
    *) opts='' ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts --help" -- "$cur"))
    return
  fi

  # The positional arguments before the one being completed, and the --pass argument.
  local positionals=() pass=''
  for ((i = cmdpos + 1; i < cword; i++)); do
    case ${words[i]} in
      --pass=*) pass=${words[i]#--pass=} ;;
      --*=*) ;;
      -*)
        if [[ " $valued " == *" ${words[i]} "* ]]; then
          [[ ${words[i]} == --pass ]] && pass=${words[i + 1]}
          ((i++))
        fi
        ;;
      *) positionals+=("${words[i]}") ;;
    esac
  done
  local n=${#positionals[@]}

  case $cmd:$n in
    create:0 | ls:0 | info:0 | check:0 | compact:0 | put:0 | get:0 | rm:0 | add:0 | extract:0 | mv:0 | test:0 | add:*)
      _filedir
      ;;
    get:1 | rm:* | put:1 | ls:* | extract:* | mv:* | test:*)
      local name quoted container=${positionals[0]}
      # The word as typed: quotes around it and a leading ~ are undone (nothing is evaluated).
      container=${container#[\"\']}
      container=${container%[\"\']}
      __expand_tilde_by_ref container
      while IFS= read -r name; do
        if [[ $name == "$cur"* ]]; then
          printf -v quoted '%q' "$name"
          COMPREPLY+=("$quoted")
        fi
      done < <(_sfs_container_names "$container" "$pass")
      # A folder goes on with its contents, not with a space.
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace
      ;;
    put:2 | get:2 | compress:1 | decompress:1 | digest:1 | format:2 | cipher:1 | mount:0)
      _filedir
      ;;
    mount:1 | unmount:0)
      _filedir -d
      ;;
    compress:0 | decompress:0)
      COMPREPLY=($(compgen -W "$levels" -- "$cur"))
      ;;
    digest:0)
      COMPREPLY=($(compgen -W 'md4 ripemd256' -- "$cur"))
      ;;
    format:0 | cipher:0)
      COMPREPLY=($(compgen -W 'encode decode' -- "$cur"))
      ;;
    format:1)
      COMPREPLY=($(compgen -W 'copy hex hexl mime64 uu xx' -- "$cur"))
      ;;
  esac
}
complete -F _sfs sfs
