# Reads C++ source as text, for the layout checks (check_unused.pl, check_unity_names.pl): blanks
# comments and literals, and walks the braces to tell what is declared or defined at namespace and
# class scope, and which function or class each stretch of text lies in. It reads as a careful
# reader would, without compiling: macros are not expanded.
package CppText;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT_OK = qw(read_text blank strip_directives walk $name_re $params_re);

our $name_re = qr/[A-Za-z_][A-Za-z0-9_]*/;
# A parenthesised list, its parentheses balanced.
our $params_re = qr/(\((?:[^()]++|(?-1))*+\))/;
my $angles = qr/(<(?:[^<>;{}]++|(?-1))*+>)/;

sub read_text {
  my ($path) = @_;
  open(my $fh, '<', $path) or die "cannot read $path: $!\n";
  local $/;
  my $text = <$fh>;
  close $fh;
  return $text;
}

# The text with comments, string and character literals blanked (newlines kept, a text becomes
# `""`), and the preprocessor's include lines left whole.
sub blank {
  my ($text) = @_;
  $text =~ s{
      (\#[ \t]*include[^\n]*)                              # an include line, kept
    | ([A-Za-z_][A-Za-z0-9_]*(?=[^"'A-Za-z0-9_]) | [0-9][0-9A-Za-z_.']*)  # a name or a number, kept
    | (//[^\n]*)                                           # a comment
    | (/\*.*?\*/)                                          # a comment over lines
    | (?:u8|[uUL])?R"([^(\s]{0,16})\((.*?)\)\5"            # a raw text
    | (?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"                     # a text
    | '(?:[^'\\\n]|\\.)*'                                  # a character
  }{
    defined $1 ? $1 : defined $2 ? $2 : defined $3 ? '' : defined $4 ? "\n" x ($4 =~ tr/\n//)
      : defined $6 ? q("") . ("\n" x ($6 =~ tr/\n//)) : '""'
  }gsex;
  return $text;
}

# The blanked text with every preprocessor line (continuations too) turned into spaces, so that
# its offsets stay those of the text; and the directives, each as [offset, text].
sub strip_directives {
  my ($t) = @_;
  my @directives;
  $t =~ s{^([ \t]*\#(?:[^\n\\]|\\.)*)}{
    push @directives, [$-[1], $1];
    my $d = $1;
    $d =~ s/[^\n]/ /g;
    $d
  }gmse;
  return ($t, \@directives);
}

my %not_a_type = map { $_ => 1 } qw(
  return else case throw co_return co_await co_yield new delete sizeof alignof decltype typeid
  noexcept static_assert if while for switch catch do and or not defined requires using goto
  operator template typename struct class enum union namespace public private protected
);

# What a statement's head declares, stripped of what comes before the declaration proper.
sub clean_head {
  my ($head) = @_;
  1 while $head =~ s/^\s*(?:(?:public|private|protected)\s*:(?!:)|template\s*$angles|\[\[(?:[^\]]|\](?!\]))*\]\]|requires\s*\S+)\s*//s;
  return $head;
}

my $qualified = qr/((?:$name_re\s*(?:$angles)?\s*::\s*)*)(~?\s*$name_re|operator\s*(?:\(\s*\)|[^\s(]+|\s$name_re))/;
my $quals = qr/(?:\s*(?:const|volatile|noexcept(?:\s*\([^()]*\))?|override|final|&&|&|mutable|requires\b[^{;]*?(?=\{|;|$)))*/;
my $trailing = qr/(?:\s*->\s*[^{;=]+?)?/;

# Looks for `name(params) qualifiers [-> type]` at the end of a head; returns (qualifier, name,
# what stands before the name, offset of the name in the head) or nothing.
sub function_head {
  my ($head) = @_;
  return unless $head =~ /^(.*?)(?<![\w:])$qualified\s*$params_re$quals$trailing\s*$/s;
  my ($before, $qual, $name, $params) = ($1, $2, $4, $5);
  my $at = $-[4];
  $at += length($1) if $name =~ /^(~?\s+)/ && $name !~ /^operator/;
  $name =~ s/\s+//g;
  return if $not_a_type{$name} || $name =~ /^(?:asm|static_assert|sizeof|alignas|requires)$/;
  $qual =~ s/\s+//g;
  $qual =~ s/$angles//g;
  $qual =~ s/::$//;
  return if $before =~ /(?:^|[^\w])(?:=|return|\(|,)\s*$/s || $before =~ /(?<![=!<>])=(?!=)/;   # an initializer or an argument
  return if $before =~ /\]\s*$/;                             # a lambda's capture
  return ($qual, $name, $before, $at, $params);
}

# Walks a text (blanked, directives stripped) and answers:
#  entities: what namespace and class scope declare or define, each a hash with kind (function,
#    declaration, type, variable, alias), name, qual (the `A::B` before the name, or ''), class (the
#    class whose body holds it, or undef), ns (the namespace path, unnamed namespaces left out),
#    ns_unnamed (inside an unnamed namespace), at (offset of the name), and for a function its body
#    (start, end) and the text of its head.
#  contexts: [offset, class, function entity] at each change of the innermost class and function.
sub walk {
  my ($t) = @_;
  my (@entities, @contexts);
  # A frame: kind (ns, class, func, other, init), name, ns path, class name, entity.
  my @stack = ({ kind => 'ns', ns => '', class => undef, func => undef });
  my $head_start = 0;
  my $note = sub {
    my ($at) = @_;
    my $top = $stack[-1];
    push @contexts, [$at, $top->{class}, $top->{func}];
  };
  $note->(0);
  while ($t =~ /[{};]/g) {
    my $pos = $-[0];
    my $ch = substr($t, $pos, 1);
    my $top = $stack[-1];
    my $scope = $top->{kind} eq 'ns' || $top->{kind} eq 'class';
    if ($ch eq '}') {
      next if @stack == 1;
      my $frame = pop @stack;
      $frame->{entity}{end} = $pos if $frame->{entity};
      $note->($pos + 1) if $frame->{kind} ne 'other' && $frame->{kind} ne 'init';
      # An initializer's braces belong to the statement that goes on after them.
      $head_start = $pos + 1 if $frame->{kind} ne 'init';
      next;
    }
    if (!$scope) {
      push @stack, { %$top, kind => 'other', entity => undef } if $ch eq '{';
      next;
    }
    my $raw = substr($t, $head_start, $pos - $head_start);
    my $head = clean_head($raw);
    my $offset = $head_start + length($raw) - length($head);
    if ($ch eq ';') {
      declare_statement(\@entities, $head, $offset, $top);
      $head_start = $pos + 1;
      next;
    }
    # An opening brace at namespace or class scope.
    if ($head =~ /\bnamespace\s*((?:$name_re\s*(?:::\s*)?)*)\s*$/) {
      (my $name = $1) =~ s/\s+//g;
      my $ns = $name eq '' ? $top->{ns} : $top->{ns} eq '' ? $name : "$top->{ns}::$name";
      push @stack, { kind => 'ns', ns => $ns, class => undef, func => undef,
                     unnamed => $name eq '' || $top->{unnamed} };
      $head_start = $pos + 1;
      next;
    }
    if ($head =~ /\bextern\s*""\s*$/) {
      push @stack, { %$top, kind => 'ns', extern_c => 1 };
      $head_start = $pos + 1;
      next;
    }
    if ($head =~ /^(?:[^(){}=]*?\s)?(?:struct|class|union)\s+(?:\[\[[^\]]*\]\]\s*)?(?:alignas\s*$params_re\s*)?($name_re)\s*(?:$angles)?\s*(?:final\s*)?(?::(?!:)([^{]*))?$/s) {
      my ($name, $bases, $at) = ($2, $4 // '', $-[2]);
      my @bases;
      for my $b (split /,/, $bases =~ s/$angles//gr) {
        push @bases, $1 if $b =~ /($name_re)\s*$/;
      }
      my $e = { kind => 'type', name => $name, qual => '', class => $top->{class}, ns => $top->{ns},
                ns_unnamed => $top->{unnamed},
                at => $offset + $at, bases => \@bases, body => $pos };
      push @entities, $e;
      push @stack, { kind => 'class', ns => $top->{ns}, ns_unnamed => $top->{unnamed}, class => $name,
                     func => undef, entity => $e };
      $note->($pos + 1);
      $head_start = $pos + 1;
      next;
    }
    if ($head =~ /^(?:[^(){}=]*?\s)?enum\s+(?:class\s+|struct\s+)?($name_re)\s*(?::[^{]*)?$/s) {
      push @entities, { kind => 'type', name => $1, qual => '', class => $top->{class}, ns => $top->{ns},
                        ns_unnamed => $top->{unnamed},
                        at => $offset + $-[1], bases => [] };
      push @stack, { %$top, kind => 'other', entity => undef };
      next;
    }
    # A constructor's member initializer braces (`: a_{x}, b_{y} {`) come before its body.
    if ($head =~ /\)\s*(?:noexcept\s*)?(?<!:):(?!:).*[\w>]\s*$/s && $head !~ /[=]\s*$/) {
      my $before_init = $head =~ s/\s*(?<!:):(?!:)(?:[^:]|::)*$//sr;
      if (function_head($before_init)) {
        push @stack, { %$top, kind => 'init', entity => undef };
        next;
      }
    }
    my $fhead = $head;
    # A constructor's member initializer list stands between its parameters and its body.
    my $init = $fhead =~ s/(\)$quals)\s*(?<!:):(?!:)(?:[^(){}]|$params_re|\{[^{}]*\})*$/$1/sr;
    if (my ($qual, $name, $before, $at, $params) = function_head($init)) {
      my $class = $qual ne '' ? ($qual =~ /($name_re)$/)[0] : $top->{class};
      my $e = { kind => 'function', name => $name, qual => $qual, class => $top->{class},
                member_of => $class, ns => $top->{ns}, ns_unnamed => $top->{unnamed}, at => $offset + $at,
                body => $pos,
                head => $before, params => $params, extern_c => $top->{extern_c},
                override => scalar($init =~ /\)[^()]*\boverride\b[^()]*$/) };
      push @entities, $e;
      push @stack, { kind => 'func', ns => $top->{ns}, ns_unnamed => $top->{unnamed}, class => $class,
                     func => $e, entity => $e };
      $note->($pos + 1);
      next;
    }
    # Anything else (an initializer, a lambda) is read as one statement with what follows.
    declare_variable(\@entities, $head, $offset, $top);
    push @stack, { %$top, kind => 'init', entity => undef };
  }
  return (\@entities, \@contexts);
}

# A variable or constant declared by a head that ends at `=`, `{` or `;`.
sub declare_variable {
  my ($entities, $head, $offset, $top) = @_;
  my $h = $head;
  $h =~ s/\s*=.*$//s;
  return unless $h =~ /^(.*?)($name_re)\s*(?:\[[^\]]*\]\s*)*$/s;
  my ($type, $name, $at) = ($1, $2, $-[2]);
  return if $type !~ /\w/ || $type =~ /^\s*(?:return|using|typedef|friend|case|goto)\b/;
  return if $type =~ /[()]/ && $type !~ /^[^()]*<.*>[^()]*$/s;
  push @$entities, { kind => 'variable', name => $name, qual => '', class => $top->{class},
                    ns => $top->{ns}, ns_unnamed => $top->{unnamed}, at => $offset + $at, head => $type };
}

# What a statement ending in `;` at namespace or class scope declares.
sub declare_statement {
  my ($entities, $head, $offset, $top) = @_;
  return if $head !~ /\S/;
  my %base = (qual => '', class => $top->{class}, ns => $top->{ns}, ns_unnamed => $top->{unnamed});
  if ($head =~ /^\s*using\s+($name_re)\s*(?:\[\[[^\]]*\]\]\s*)?=\s*(.*?)\s*$/s) {
    push @$entities, { %base, kind => 'alias', name => $1, at => $offset + $-[1], target => $2 };
    return;
  }
  return if $head =~ /^\s*(?:using|static_assert|friend|namespace|extern\s+template|template\s+(?:class|struct))\b/;
  if ($head =~ /^\s*typedef\b.*?($name_re)\s*;?\s*$/s) {
    push @$entities, { %base, kind => 'alias', name => $1, at => $offset + $-[1], target => $head };
    return;
  }
  if ($head =~ /^(?:[^(){}=]*?\s)?(?:struct|class|union|enum)\s+($name_re)\s*$/s) {
    return;    # a type declared ahead of its definition
  }
  my $decl = $head;
  my $special = $decl =~ s/\s*=\s*(?:0|default|delete)\s*$//;
  if (my ($qual, $name, $before, $at, $params) = function_head($decl)) {
    return if $before =~ /(?:^|\s)friend\s/;
    my $type = $before =~ s/^\s+|\s+$//gr;
    return if $type ne '' && $type =~ /(\w+)\s*$/ && $not_a_type{$1} && $1 ne 'operator';
    push @$entities, { %base, kind => 'declaration', name => $name, qual => $qual, at => $offset + $at,
                      head => $before, params => $params, special => $special,
                      extern_c => $top->{extern_c}, override => scalar($decl =~ /\)[^()]*\boverride\b[^()]*$/) };
    return;
  }
  declare_variable($entities, $head, $offset, $top);
}

1;
